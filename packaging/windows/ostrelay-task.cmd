@echo off
rem ostrelay-task.cmd -- runs ostrelay.exe from a scheduled task.
rem
rem Keep this file beside ostrelay.exe. It starts the exe by its full path,
rem so that ostrelay finds vqt-uk.id and ostrelay.properties in its own
rem folder whatever the task's start-in folder is, and passes on every
rem argument it was given. The log lines (standard error) are appended to
rem logs\ostrelay.log beside the exe; the folder is created when missing.
rem The exit status is ostrelay's own (0 delivered, 1 a step failed,
rem 2 bad command line), shown by Task Scheduler as "Last Run Result".
rem
rem   ostrelay-task.cmd -input FILE -metadata FILE -key API-KEY
setlocal
set "OSTRELAY_LOGS=%~dp0logs"
if not exist "%OSTRELAY_LOGS%\" mkdir "%OSTRELAY_LOGS%"
"%~dp0ostrelay.exe" %* 2>>"%OSTRELAY_LOGS%\ostrelay.log"
exit /b %ERRORLEVEL%
