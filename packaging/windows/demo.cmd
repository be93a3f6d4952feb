@echo off
rem See forgeloom work on this machine alone: sets up a fresh simulated chain with the key
rem "validator" under this folder, puts the simulator first on PATH as velmorad.exe, and starts
rem the worker against it. Ctrl-C ends it.
rem
rem   demo.cmd              the dashboard, forgeloom serve, with its loop started; open
rem                         http://127.0.0.1:8900/ (an address as the argument, or DEMO_HTTP,
rem                         sets another one: demo.cmd 127.0.0.1:8901)
rem   demo.cmd headless     the headless loop, forgeloom run
rem
rem Every file it makes lies in the folder "demo" beside this file (for the installed copy in
rem %LOCALAPPDATA%\forgeloom\demo): the chain's home is
rem demo\home, the worker's state file is in demo\work. Each start begins a new chain.
rem No block below holds a path, so a folder named like "forgeloom (1)" works too. The built-in
rem commands are checked by what they made: not every cmd sets errorlevel (or "||") for them.
setlocal EnableExtensions DisableDelayedExpansion

set "here=%~dp0"
if "%here:~-1%"=="\" set "here=%here:~0,-1%"
set "demo=%here%\demo"
rem The installed copy lies in Program Files, which only administrators may write: its demo
rem lives in the user's own local application data instead.
if exist "%here%\uninstall.exe" set "demo=%LOCALAPPDATA%\forgeloom\demo"
set "home=%demo%\home"
set "work=%demo%\work"
set "bin=%demo%\bin"

set "mode=dashboard"
set "addr=%DEMO_HTTP%"
if /i "%~1"=="headless" set "mode=headless"
if /i not "%~1"=="headless" if not "%~1"=="" set "addr=%~1"
if "%addr%"=="" set "addr=127.0.0.1:8900"

if not exist "%here%\forgeloom.exe" goto missing
if not exist "%here%\velmorad-sim.exe" goto missing

if exist "%demo%\" rmdir /s /q "%demo%"
if exist "%demo%\" goto busy
mkdir "%demo%"
mkdir "%bin%"
mkdir "%work%"
copy /y "%here%\velmorad-sim.exe" "%bin%\velmorad.exe" >nul
if not exist "%work%\" goto failed
if not exist "%bin%\velmorad.exe" goto failed
rem forgeloom finds velmorad.exe on PATH; a quoted entry keeps a ";" in the folder's name.
set "PATH="%bin%";%PATH%"
rem The worker's order queries carry no --home; this tells the simulator where its chain is.
set "VELMORAD_SIM_HOME=%home%"

echo demo: new simulated chain in "%home%"
"%bin%\velmorad.exe" sim init --home "%home%" --key validator
if errorlevel 1 goto failed

echo demo: what to watch
echo demo:   -^> committing / submitted     the worker takes open zero-knowledge-proof orders
echo demo:   energy pending                its energy waits until the chain verifies the order
echo demo:   energy sweep: N recorded      verified orders get their energy recorded
echo demo: the chain's side, in another window:
echo demo:   set "VELMORAD_SIM_HOME=%home%"
echo demo:   "%bin%\velmorad.exe" sim status --worker-state "%work%\forgeloom-energy-state.json"
echo demo: Ctrl-C stops the worker.

cd /d "%work%"
if /i not "%cd%"=="%work%" goto failed
if "%mode%"=="headless" goto headless

rem A short poll, so the page moves while one watches it.
> forgeloom-settings.json echo {"poll_seconds": 2}
echo demo: starting: forgeloom serve -home "%home%" -worker validator -http %addr% (in "%work%")
rem The helper waits until the dashboard answers, starts its loop and prints the address.
start "" /b cscript //nologo "%here%\demo-start.js" "%addr%"
"%here%\forgeloom.exe" serve -home "%home%" -worker validator -http "%addr%"
goto end

:headless
echo demo: starting: forgeloom run -home "%home%" -worker validator -poll 1s (in "%work%")
"%here%\forgeloom.exe" run -home "%home%" -worker validator -poll 1s
goto end

:missing
echo demo: forgeloom.exe and velmorad-sim.exe must lie beside demo.cmd 1>&2
exit /b 1

:busy
echo demo: "%demo%" could not be removed; is an earlier demo still running? 1>&2
exit /b 1

:failed
echo demo: setting up the demo failed 1>&2
exit /b 1

:end
exit /b %errorlevel%
