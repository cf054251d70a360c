// Small stand-ins for the framework's application object, form and memo.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

namespace glyphwick {

// A multi-line text control that wraps words and scrolls vertically.
class TMemo {
public:
    void Create(HWND parent, int left, int top, int width, int height, HFONT font);
    HWND Handle() const { return handle_; }
    // Appends one line at the end, as the last line of the text, and keeps
    // at least the newest kLogLineLimit whole lines (the oldest go in batches).
    void AddLine(const std::wstring& line);

private:
    HWND handle_ = nullptr;
    std::size_t lines_ = 0;
};

// A top-level window whose window class is named after the form class. The
// window is made at once, hidden. Messages no handler takes go to
// DefaultHandler. Closing the main form ends the application.
class TForm {
public:
    TForm(const wchar_t* className, const wchar_t* caption, int designClientWidth, int designClientHeight);
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return handle_; }
    void Show();

    // Layout is designed at 120 pixels per inch and scaled to the screen.
    int Scale(int designPixels) const;
    HFONT Font() const { return font_; }

protected:
    virtual LRESULT DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam);
    // Runs when the window is being destroyed, while Handle() is still valid.
    virtual void FormDestroy() {}

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND handle_ = nullptr;
    HFONT font_ = nullptr;
    int pixelsPerInch_ = 96;
};

class TApplication {
public:
    void Initialize();

    // Makes the main form (its constructor makes the window) and runs its
    // creation handler.
    template <typename Form>
    void CreateForm(Form*& reference)
    {
        reference = new Form();
        mainForm_.reset(reference);
        reference->FormCreate();
        if (ShowMainForm) {
            reference->Show();
        }
    }

    // The message loop; returns when the main form has been closed.
    int Run();

    bool ShowMainForm = true;

private:
    std::unique_ptr<TForm> mainForm_;
};

extern TApplication Application;

}  // namespace glyphwick
