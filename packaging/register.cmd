@echo off
rem Registers glyphwickhost.exe with Chrome, Chromium, Edge, Brave and Vivaldi
rem for the current user. Usage: register.cmd EXTENSION_ID [EXTENSION_ID ...]
rem Without an id it asks for one.
setlocal
if not "%~1"=="" (
  "%~dp0GlyphwickRegister.exe" install %*
  exit /b
)
set /p "EXTENSION_ID=Extension id (32 letters a to p, shown on the browser's extensions page): "
"%~dp0GlyphwickRegister.exe" install %EXTENSION_ID%
set RESULT=%ERRORLEVEL%
pause
exit /b %RESULT%
