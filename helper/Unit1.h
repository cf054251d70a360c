// The helper's main form: hidden while the helper works, it carries the log
// and comes up when the helper is started a second time.
#pragma once

#include <windows.h>

#include "Forms.h"
#include "HelperWindow.h"

namespace glyphwick {

class TPipeServerThread;

// The show signal: the registered message "WM_Glyphwick" with this wParam
// and the receiving window's own handle as lParam.
inline constexpr WPARAM ShowLogTag = 3344;
extern UINT WM_Glyphwick;

class TFormGlyphwick : public TForm {
public:
    TFormGlyphwick();

    void FormCreate();

    TMemo MemoLog;
    // The first listener. Not owned: like every listener it releases itself
    // once its client has been served, so this is never used after start-up.
    TPipeServerThread* PipeServerThread = nullptr;

protected:
    LRESULT DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam) override;
    void FormDestroy() override;
};

extern TFormGlyphwick* FormGlyphwick;

// The helper's end: it takes no new connection, serves the clients already
// connected for a moment more, sends the icons it has taken, and gives the
// windows their own icons back. The listeners' part takes at most this long.
inline constexpr DWORD kListenersCloseMs = 1000;
void EndServing();


}  // namespace glyphwick
