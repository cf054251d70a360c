@echo off
rem Removes what register.cmd wrote: the browsers' registrations of
rem com.glyphwick.host that point here, and the host manifest beside it.
"%~dp0GlyphwickRegister.exe" uninstall
