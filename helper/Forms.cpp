#include "Forms.h"

#include <algorithm>

#include "Classes.h"
#include "LogText.h"

namespace glyphwick {

TApplication Application;

namespace {

constexpr int kDesignPixelsPerInch = 120;
constexpr int kApplicationIconId = 1;

int ScreenPixelsPerInch()
{
    HDC screen = GetDC(nullptr);
    const int ppi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return ppi > 0 ? ppi : 96;
}

}  // namespace

void TMemo::Create(HWND parent, int left, int top, int width, int height, HFONT font)
{
    handle_ = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"",
                              WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
                                  ES_WANTRETURN,
                              left, top, width, height, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The log is bounded by lines; lift the default 30000-character cap.
    SendMessageW(handle_, EM_SETLIMITTEXT, 0, 0);
}

void TMemo::AddLine(const std::wstring& line)
{
    const int length = GetWindowTextLengthW(handle_);
    SendMessageW(handle_, EM_SETSEL, length, length);
    const std::wstring text = line + L"\r\n";
    SendMessageW(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    if (++lines_ <= kLogLineLimit + kLogDropBatch) {
        return;
    }
    // Line ends are found in the text itself, so nothing is cut mid-line
    // even where someone typed into the log. Only the start of the text is
    // read, as far as the lines to drop reach, never the whole log.
    const std::size_t count = lines_ - kLogLineLimit;
    const auto whole = static_cast<std::size_t>(GetWindowTextLengthW(handle_));
    std::size_t drop = whole;
    for (std::size_t want = 256;; want *= 2) {
        std::wstring start(std::min(want, whole) + 1, L'\0');
        start.resize(static_cast<std::size_t>(GetWindowTextW(handle_, start.data(), static_cast<int>(start.size()))));
        drop = AfterFirstLines(start, count);
        if (drop < start.size() || start.size() >= whole) {
            break;
        }
    }
    SendMessageW(handle_, EM_SETSEL, 0, static_cast<LPARAM>(drop));
    SendMessageW(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    const int end = GetWindowTextLengthW(handle_);
    SendMessageW(handle_, EM_SETSEL, end, end);
    SendMessageW(handle_, EM_SCROLLCARET, 0, 0);
    lines_ = kLogLineLimit;
}

TForm::TForm(const wchar_t* className, const wchar_t* caption, int designClientWidth, int designClientHeight)
    : pixelsPerInch_(ScreenPixelsPerInch())
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kApplicationIconId));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kApplicationIconId), IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    RegisterClassExW(&windowClass);

    font_ = CreateFontW(-Scale(14), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");

    const DWORD style = WS_OVERLAPPEDWINDOW;
    RECT frame{0, 0, Scale(designClientWidth), Scale(designClientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    handle_ = CreateWindowExW(0, className, caption, style, CW_USEDEFAULT, CW_USEDEFAULT, frame.right - frame.left,
                              frame.bottom - frame.top, nullptr, nullptr, instance, this);
    if (handle_ == nullptr) {
        throw EGlyphwickError("cannot create the form's window");
    }
}

TForm::~TForm()
{
    if (handle_ != nullptr) {
        SetWindowLongPtrW(handle_, GWLP_USERDATA, 0);
        DestroyWindow(handle_);
    }
    if (font_ != nullptr) {
        DeleteObject(font_);
    }
}

int TForm::Scale(int designPixels) const
{
    return MulDiv(designPixels, pixelsPerInch_, kDesignPixelsPerInch);
}

void TForm::Show()
{
    ShowWindow(handle_, SW_SHOW);
    BringWindowToTop(handle_);
}

LRESULT TForm::DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcW(handle_, message, wParam, lParam);
}

LRESULT CALLBACK TForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* form = static_cast<TForm*>(create->lpCreateParams);
        form->handle_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    }
    auto* form = reinterpret_cast<TForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (form == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
    case WM_DESTROY:
        form->FormDestroy();
        form->handle_ = nullptr;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        PostQuitMessage(0);
        return 0;
    default:
        return form->DefaultHandler(message, wParam, lParam);
    }
}

void TApplication::Initialize()
{
    TThread::InitQueue();
}

int TApplication::Run()
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace glyphwick
