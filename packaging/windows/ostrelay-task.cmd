@echo off
rem ostrelay-task.cmd -- runs ostrelay.exe from a scheduled task.
rem
rem Keep this file beside ostrelay.exe. It starts the exe by its full path,
rem so that ostrelay finds vqt-uk.id and ostrelay.properties in its own
rem folder whatever the task's start-in folder is, and passes on every
rem argument it was given. The log lines (standard error) are appended to
rem %ProgramData%\ostrelay\logs\ostrelay.log, where a task account without
rem administrator rights may write; the folder is created when missing.
rem The exit status is ostrelay's own (0 delivered, 1 a step failed,
rem 2 bad command line), shown by Task Scheduler as "Last Run Result".
rem On status 1 or 2 one error event (ID 101 or 102) with the status and the
rem last log line goes to the Application log under the source "ostrelay",
rem when that source is registered (the MSI does; a zip install skips it).
rem
rem   ostrelay-task.cmd -input FILE -metadata FILE
rem The API key comes from the protected file that cloud.api-key-file in
rem ostrelay.properties names (OPERATING.md section 6a). The older form,
rem -key API-KEY here, puts the key on every command line of the run.
setlocal
set "OSTRELAY_LOGS=%ProgramData%\ostrelay\logs"
if not exist "%OSTRELAY_LOGS%\" mkdir "%OSTRELAY_LOGS%"
"%~dp0ostrelay.exe" %* 2>>"%OSTRELAY_LOGS%\ostrelay.log"
set "OSTRELAY_STATUS=%ERRORLEVEL%"
if not "%OSTRELAY_STATUS%"=="1" if not "%OSTRELAY_STATUS%"=="2" exit /b %OSTRELAY_STATUS%
"%SystemRoot%\System32\reg.exe" query "HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\ostrelay" /v CustomSource >nul 2>&1
if errorlevel 1 exit /b %OSTRELAY_STATUS%
set "OSTRELAY_LAST=(no log line)"
for /f "usebackq delims=" %%L in ("%OSTRELAY_LOGS%\ostrelay.log") do set "OSTRELAY_LAST=%%L"
rem A double quote would end eventcreate's /D argument.
set "OSTRELAY_LAST=%OSTRELAY_LAST:"='%"
"%SystemRoot%\System32\eventcreate.exe" /L APPLICATION /SO ostrelay /T ERROR /ID 10%OSTRELAY_STATUS% /D "ostrelay ended with status %OSTRELAY_STATUS%: %OSTRELAY_LAST%" >nul 2>&1
exit /b %OSTRELAY_STATUS%
