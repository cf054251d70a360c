// The helper's main form: hidden while the helper works, it carries the log
// and comes up when the helper is started a second time.
#pragma once

#include <windows.h>

#include "Forms.h"
#include "HelperWindow.h"

namespace glyphwick {

class TPipeServerThread;

// The show signal's message (HelperWindow.h), registered at start.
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

// The helper's end: it takes no new connection and no new icon, tells the
// clients already connected that it is ending, sends the icons it had taken,
// and (`giveBack`) gives the windows their own icons back. The listeners'
// part takes at most this long; at the end of the session, when nothing is
// given back, the shorter bound. Only the first call does anything.
inline constexpr DWORD kListenersCloseMs = 1000;
inline constexpr DWORD kSessionEndListenersCloseMs = 500;
void EndServing(bool giveBack);


}  // namespace glyphwick
