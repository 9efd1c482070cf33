@echo off
rem register-standins.cmd [namespace]           (default: default)
rem register-standins.cmd /remove [namespace]
rem
rem Makes this folder an installation of the namespace, so that the host beside this
rem script runs the plug-in without anything else: it points the plug-in's delay-load
rem key (HKLM\SOFTWARE\Quillon\RB\<namespace>\ORB\DelayLoad, 32-bit view) at the four
rem library stand-ins in this folder and sets the installation path (...\Ambrel,
rem InstallPath) to this folder, which admits varnctl.exe from here. For the namespace
rem "default" it also gives the settings stand-in a user profile id, which names the
rem per-user folder of the vault file (an id set already is kept). /remove deletes the
rem namespace's delay-load key and installation path and keeps the profile id.
rem Exit status: 0 done, 1 a library is missing or a registry write failed.
setlocal
set "here=%~dp0"
set "here=%here:~0,-1%"
set "remove="
if /i "%~1"=="/remove" set "remove=1"
if defined remove shift
set "ns=%~1"
if "%ns%"=="" set "ns=default"
set "key=HKLM\SOFTWARE\Quillon\RB\%ns%"
if defined remove goto remove

set "failed="
for %%L in (qn_orb_ipc_32.dll qn_varnlib_32.dll qn_orb_velda_32.dll qn_orb_client_auth_32.dll) do call :register %%L
if defined failed exit /b 1
rem The installation path ends with a backslash (the plug-in appends file names to it).
reg add "%key%\Ambrel" /v InstallPath /t REG_SZ /d "%here%\\" /f /reg:32 >nul
if errorlevel 1 goto failed
echo register-standins: InstallPath of "%ns%" -^> %here%\
if /i not "%ns%"=="default" exit /b 0

set "settings=HKCU\Software\Quillon\OrbVeldaStandin\default"
reg query "%settings%" /v windows.user.profile.uuid >nul 2>&1
if not errorlevel 1 goto profile_set
reg add "%settings%" /v windows.user.profile.uuid /t REG_SZ /d standin-user /f >nul
if errorlevel 1 goto failed
:profile_set
echo register-standins: profile id for "default" set
exit /b 0

rem :register FILE: one delay-load value; sets "failed" when FILE is missing or not written.
:register
if exist "%here%\%~1" goto register_file
echo register-standins: %~1 is missing from %here% 1>&2
set "failed=1"
exit /b 1
:register_file
reg add "%key%\ORB\DelayLoad" /v %~1 /t REG_SZ /d "%here%\%~1" /f /reg:32 >nul
if errorlevel 1 goto failed_register
echo register-standins: %~1 -^> %here%\%~1
exit /b 0
:failed_register
echo register-standins: writing %key%\ORB\DelayLoad failed 1>&2
set "failed=1"
exit /b 1

:remove
reg delete "%key%\ORB\DelayLoad" /f /reg:32 >nul 2>&1
reg delete "%key%\Ambrel" /v InstallPath /f /reg:32 >nul 2>&1
echo register-standins: removed the stand-ins and the installation path of "%ns%"
exit /b 0

:failed
echo register-standins: writing the registry failed 1>&2
exit /b 1
