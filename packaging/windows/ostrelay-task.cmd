@echo off
rem ostrelay-task.cmd -- kept for scheduled tasks registered by ostrelay
rem 0.1.0, whose Command names this file. It hands every argument on to
rem the launcher beside it, ostrelay-task.exe, and ends with its status.
rem A task registered from this version runs ostrelay-task.exe itself;
rem re-register an older task to drop this step (OPERATING.md, section 10).
"%~dp0ostrelay-task.exe" %*
exit /b %ERRORLEVEL%
