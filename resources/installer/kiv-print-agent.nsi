; Per-user installer of the print agent: %LOCALAPPDATA%\Programs\KivPrintAgent, no administrator rights.
; Built by scripts/build-installer.sh, which passes VERSION, OUTFILE, ICON, FRONT (uninstall.exe),
; FILES_NSH (a KIV_FILE or KIV_FILE_ARCH line for each file to install), NAMES_NSH (a KIV_DIR line
; for each folder and a KIV_NAME line for each file, by path under $INSTDIR), UNFILES_NSH (their
; Delete and RMDir lines) and, when signing, SIGN_CMD.
Unicode true
Target x86-unicode                   ; runs on 32-bit Windows and, through WOW64, on 64-bit Windows

!define NAME      "KivPrintAgent"
!define TITLE     "Kiv 小票打印代理"
!define PUBLISHER "Kiv"
!define EXE       "kiv-print-agent.exe"
!define LOG       "kiv-print-agent.log"  ; the agent's log beside its exe
; The agent's control window (src/tray/control_window.h), a message-only window: this class,
; and a title made of this prefix and the user's SID, so that a copy of another user is never found.
!define WNDCLASS  "KivPrintAgentControl"
!define WNDPREFIX "KivPrintAgent "
!define UNKEY     "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
!define RUNKEY    "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPKEY    "Software\${NAME}"
!define EXIT_FILE_BUSY 3             ; exit code when a file cannot be replaced
!define SETUPLOG  "kiv-print-agent-setup.log"  ; what each install did, beside the agent (UTF-16LE)
; The new files are written here first, and the old ones moved here while they are replaced, so
; that an install that cannot write every file changes none.
!define STAGING   "$INSTDIR\~kiv-new"
!define ASIDE     "$INSTDIR\~kiv-old"

Name "${TITLE}"
BrandingText " "
OutFile "${OUTFILE}"
RequestExecutionLevel user
ManifestSupportedOS all
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${APPKEY}" "InstallDir"
SetCompressor /SOLID lzma
!ifdef SIGN_CMD                      ; %1 is the file makensis has just written
  !uninstfinalize `${SIGN_CMD} "%1" "${TITLE} uninstaller"`
  !finalize       `${SIGN_CMD} "%1" "${TITLE} setup"`
!endif

VIProductVersion "${VERSION}.0"
VIFileVersion    "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName"     "${TITLE}"
VIAddVersionKey /LANG=0 "ProductVersion"  "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion"     "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${TITLE} 安装程序"
VIAddVersionKey /LANG=0 "CompanyName"     "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright"  "${PUBLISHER}"

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh
!include WinMessages.nsh
!include x64.nsh

Var AgentExe                         ; the exe of this user's agent that was stopped, or ""
Var Failed                           ; the file that could not be written or replaced, or ""
Var PrevDir                          ; where an earlier install lies, or ""

!ifdef ICON
  !define MUI_ICON   "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

LangString SEC_AUTO  ${LANG_SIMPCHINESE} "开机自动启动"
LangString SEC_AUTO  ${LANG_ENGLISH}     "Start with Windows"
LangString SEC_AUTO_TEXT ${LANG_SIMPCHINESE} "登录 Windows 时启动打印代理，收银网页随时可以打印小票。"
LangString SEC_AUTO_TEXT ${LANG_ENGLISH}     "Start the print agent when you sign in to Windows, so that the till's web page can always print receipts."
LangString FILE_BUSY ${LANG_SIMPCHINESE} "文件正在使用，无法替换或删除："
LangString FILE_BUSY ${LANG_ENGLISH}     "A file is in use and cannot be replaced or removed:"

; --- stopping the running agent -------------------------------------------------------------

; $R0 <- the title of this user's control window ("" when the SID cannot be had: then no
; window is looked for, and a running agent makes the file step fail clearly).
!macro CONTROL_TITLE
  StrCpy $R0 ""
  System::Call 'kernel32::GetCurrentProcess() p .r1'
  System::Call 'advapi32::OpenProcessToken(p r1, i 8, *p .r2) i .r3'   ; TOKEN_QUERY
  ${If} $3 <> 0
    System::Alloc 1024
    Pop $4
    System::Call 'advapi32::GetTokenInformation(p r2, i 1, p r4, i 1024, *i .r5) i .r3' ; TokenUser
    ${If} $3 <> 0
      System::Call '*$4(p .r5)'                                        ; TOKEN_USER.User.Sid
      System::Call 'advapi32::ConvertSidToStringSidW(p r5, *p .r6) i .r3'
      ${If} $3 <> 0
        System::Call '*$6(&w256 .r7)'
        System::Call 'kernel32::LocalFree(p r6)'
        StrCpy $R0 "${WNDPREFIX}$7"
      ${EndIf}
    ${EndIf}
    System::Free $4
    System::Call 'kernel32::CloseHandle(p r2)'
  ${EndIf}
!macroend

; Asks each of this user's running agents to end (WM_CLOSE, which it handles as its exit
; item does) and waits until its process has gone; one that does not end within 5 s is
; terminated, by its own process handle and no other.
!macro STOP_AGENT
  !insertmacro CONTROL_TITLE
  ${If} $R0 != ""
    ${For} $R1 1 10
      ; NSIS's FindWindow searches top-level windows only; HWND_MESSAGE (-3) searches message-only ones.
      System::Call 'user32::FindWindowExW(p -3, p 0, w "${WNDCLASS}", w "$R0") p .r0'
      ${If} $0 = 0
        ${ExitFor}
      ${EndIf}
      System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1)'
      ; SYNCHRONIZE|TERMINATE|QUERY_LIMITED_INFORMATION
      System::Call 'kernel32::OpenProcess(i 0x00101001, i 0, i r1) p .r2'
      System::Call 'user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)'
      ${If} $2 P<> 0
        ; Its exe, to start again should the install not go through.
        System::Call 'kernel32::QueryFullProcessImageNameW(p r2, i 0, w .r4, *i ${NSIS_MAX_STRLEN}) i .r3'
        ${If} $3 <> 0
          StrCpy $AgentExe $4
        ${EndIf}
        System::Call 'kernel32::WaitForSingleObject(p r2, i 5000) i .r3'
        ${If} $3 <> 0
          DetailPrint "terminating ${EXE} (process $1)"
          System::Call 'kernel32::TerminateProcess(p r2, i 1)'
          System::Call 'kernel32::WaitForSingleObject(p r2, i 2000)'
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r2)'
      ${Else}
        Sleep 200
      ${EndIf}
    ${Next}
  ${EndIf}
!macroend
Function StopAgent
  !insertmacro STOP_AGENT
FunctionEnd
Function un.StopAgent
  !insertmacro STOP_AGENT
FunctionEnd

; --- the installer's log ----------------------------------------------------------------------

; Appends $R5 with the time to ${SETUPLOG} in $INSTDIR (when the folder can be written).
Function LogLine
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  Push $7
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  ClearErrors
  FileOpen $7 "$INSTDIR\${SETUPLOG}" a
  ${IfNot} ${Errors}
    FileSeek $7 0 END $3
    ${If} $3 = 0
      FileWriteUTF16LE /BOM $7 ""
    ${EndIf}
    FileWriteUTF16LE $7 "$2-$1-$0 $4:$5:$6 ${VERSION}: $R5$\r$\n"
    FileClose $7
  ${EndIf}
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; --- writing files ----------------------------------------------------------------------------

; Silent mode goes on after a failed write and reports success with the old file in place. So
; the new files go to ${STAGING} first; only when all of them are there are the old ones moved
; to ${ASIDE} and the new ones into their place, and a file that cannot be moved (in use) puts
; every old file back, starts the stopped agent again and ends the installer with EXIT_FILE_BUSY.

!macro KIV_STAGE_FILE SOURCE REL
  ClearErrors
  File "/oname=${STAGING}\${REL}" "${SOURCE}"
  ${If} ${Errors}
  ${AndIf} $Failed == ""
    StrCpy $Failed "${STAGING}\${REL}"
  ${EndIf}
!macroend
!define KIV_FILE "!insertmacro KIV_STAGE_FILE"
; A file built for each architecture: the 64-bit one where Windows is 64-bit.
!macro KIV_STAGE_ARCH SOURCE64 SOURCE32 REL
  ${If} ${RunningX64}
    !insertmacro KIV_STAGE_FILE "${SOURCE64}" "${REL}"
  ${Else}
    !insertmacro KIV_STAGE_FILE "${SOURCE32}" "${REL}"
  ${EndIf}
!macroend
!define KIV_FILE_ARCH "!insertmacro KIV_STAGE_ARCH"

; Renames $R3 to $R4, retried for a moment (a just-ended agent may still hold its exe); the
; error flag is set when it never succeeds.
Function MoveRetrying
  Push $0
  StrCpy $0 0
  ${Do}
    ClearErrors
    Rename "$R3" "$R4"
    ${IfNot} ${Errors}
      ${ExitDo}
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $0 >= 30
      SetErrors
      ${ExitDo}
    ${EndIf}
    Sleep 100
  ${Loop}
  Pop $0
FunctionEnd

!macro KIV_DIR_STAGING DIR
  CreateDirectory "${STAGING}\${DIR}"
!macroend
!macro KIV_DIR_ASIDE DIR
  CreateDirectory "${ASIDE}\${DIR}"
  CreateDirectory "$INSTDIR\${DIR}"
!macroend
!macro KIV_DIR_NONE DIR
!macroend

; The old file out of the way (nothing to do when there is none).
!macro KIV_ASIDE REL
  ${If} $Failed == ""
  ${AndIf} ${FileExists} "$INSTDIR\${REL}"
    ${If} ${FileExists} "$INSTDIR\${REL}\*.*"
      StrCpy $Failed "$INSTDIR\${REL}"       ; a folder where the file belongs
    ${Else}
      StrCpy $R3 "$INSTDIR\${REL}"
      StrCpy $R4 "${ASIDE}\${REL}"
      Call MoveRetrying
      ${If} ${Errors}
        StrCpy $Failed "$INSTDIR\${REL}"
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend
!macro KIV_PLACE REL
  ${If} $Failed == ""
    StrCpy $R3 "${STAGING}\${REL}"
    StrCpy $R4 "$INSTDIR\${REL}"
    Call MoveRetrying
    ${If} ${Errors}
      StrCpy $Failed "$INSTDIR\${REL}"
    ${EndIf}
  ${EndIf}
!macroend
; Puts an old file back; a new one that already took its place goes.
!macro KIV_RESTORE REL
  ${If} ${FileExists} "${ASIDE}\${REL}"
    Delete "$INSTDIR\${REL}"
    Rename "${ASIDE}\${REL}" "$INSTDIR\${REL}"
  ${ElseIf} ${FileExists} "$INSTDIR\${REL}"
  ${AndIfNot} ${FileExists} "${STAGING}\${REL}"
    Delete "$INSTDIR\${REL}"                 ; new, and no old one was there
  ${EndIf}
!macroend

!macro KIV_EACH_FILE DIRMACRO NAMEMACRO
  !define /redef KIV_DIR  "!insertmacro ${DIRMACRO}"
  !define /redef KIV_NAME "!insertmacro ${NAMEMACRO}"
  !include "${NAMES_NSH}"
  ${KIV_NAME} "uninstall.exe"
  ${KIV_NAME} "uninstall-core.exe"
!macroend

Function StageFiles
  RMDir /r "${STAGING}"
  RMDir /r "${ASIDE}"
  CreateDirectory "${STAGING}"
  !insertmacro KIV_EACH_FILE KIV_DIR_STAGING KIV_DIR_NONE
  !include "${FILES_NSH}"
  !insertmacro KIV_STAGE_FILE "${FRONT}" "uninstall.exe"
  ClearErrors
  WriteUninstaller "${STAGING}\uninstall-core.exe"
  ${If} ${Errors}
  ${AndIf} $Failed == ""
    StrCpy $Failed "${STAGING}\uninstall-core.exe"
  ${EndIf}
FunctionEnd

Function SwapFiles
  CreateDirectory "${ASIDE}"
  !insertmacro KIV_EACH_FILE KIV_DIR_ASIDE KIV_ASIDE
  !insertmacro KIV_EACH_FILE KIV_DIR_NONE KIV_PLACE
FunctionEnd

Function RestoreFiles
  !insertmacro KIV_EACH_FILE KIV_DIR_NONE KIV_RESTORE
FunctionEnd

; Reports $R3 on standard error (for deployment scripts), in the log and in a box, then quits.
!macro FILE_BUSY
  DetailPrint "$(FILE_BUSY) $R3"
  StrCpy $R5 "failed: cannot replace or remove $R3 (in use?)"
  Call ${UNPREFIX}LogLine
  ${If} ${Silent}
    System::Call 'kernel32::GetStdHandle(i -12) p .r0'
    StrCpy $1 "kiv-print-agent: cannot replace or remove $R3 (in use?)$\r$\n"
    System::Call 'kernel32::lstrlenA(m r1) i .r2'
    System::Call 'kernel32::WriteFile(p r0, m r1, i r2, *i .r3, p 0)'
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "$(FILE_BUSY)$\r$\n$R3" /SD IDOK
  SetErrorLevel ${EXIT_FILE_BUSY}
  Quit
!macroend
!define UNPREFIX ""
Function FileBusy
  !insertmacro FILE_BUSY
FunctionEnd
!undef UNPREFIX
!define UNPREFIX "un."
Function un.LogLine
  ; The uninstaller's own steps are not logged: its folder is about to go.
FunctionEnd
Function un.FileBusy
  !insertmacro FILE_BUSY
FunctionEnd
!undef UNPREFIX

; Starts the agent that was stopped again, from where it ran.
Function RestartAgent
  ${If} $AgentExe != ""
  ${AndIf} ${FileExists} "$AgentExe"
    ${GetParent} "$AgentExe" $0
    SetOutPath "$0"
    Exec '"$AgentExe"'
    StrCpy $R5 "started the earlier agent again: $AgentExe"
    Call LogLine
  ${EndIf}
FunctionEnd

; An install into another folder than the earlier one removes the earlier copy (its uninstaller,
; run in place and waited for), before this install writes the registry; the settings in
; %APPDATA% are no part of it and stay.
Function RemoveEarlierCopy
  ${If} $PrevDir != ""
  ${AndIf} $PrevDir != $INSTDIR
  ${AndIf} ${FileExists} "$PrevDir\${EXE}"
    StrCpy $R5 "removing the earlier copy in $PrevDir"
    Call LogLine
    ${If} ${FileExists} "$PrevDir\uninstall.exe"
      ExecWait '"$PrevDir\uninstall.exe" /S _?=$PrevDir' $0
      StrCpy $R5 "the earlier copy's uninstaller ended with $0"
      Call LogLine
    ${EndIf}
    ; An uninstaller run in place keeps its own file (and an older one the folder with it).
    Delete "$PrevDir\uninstall-core.exe"
    Delete "$PrevDir\uninstall.exe"
    RMDir "$PrevDir"
  ${EndIf}
FunctionEnd

; --- sections ---------------------------------------------------------------------------------

Section "-main"
  SetOverwrite on
  StrCpy $Failed ""
  StrCpy $AgentExe ""
  StrCpy $R5 "installing into $INSTDIR"
  Call LogLine
  ; Written while the agent still runs: a failure here stops nothing.
  Call StageFiles
  ${If} $Failed != ""
    RMDir /r "${STAGING}"
    RMDir "$INSTDIR"
    StrCpy $R3 $Failed
    Call FileBusy
  ${EndIf}
  Call StopAgent
  Call SwapFiles
  ${If} $Failed != ""
    Call RestoreFiles
    RMDir /r "${ASIDE}"
    RMDir /r "${STAGING}"
    StrCpy $R3 $Failed
    StrCpy $R5 "the earlier files are back in place"
    Call LogLine
    Call RestartAgent
    Call FileBusy
  ${EndIf}
  RMDir /r "${ASIDE}"
  RMDir /r "${STAGING}"
  Call RemoveEarlierCopy
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${TITLE}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\app-icon.ico" 0
  WriteRegStr   HKCU "${APPKEY}" "InstallDir" "$INSTDIR"
  WriteRegStr   HKCU "${UNKEY}" "DisplayName"     "${TITLE}"
  WriteRegStr   HKCU "${UNKEY}" "DisplayVersion"  "${VERSION}"
  WriteRegStr   HKCU "${UNKEY}" "Publisher"       "${PUBLISHER}"
  WriteRegStr   HKCU "${UNKEY}" "DisplayIcon"     "$INSTDIR\app-icon.ico"
  WriteRegStr   HKCU "${UNKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr   HKCU "${UNKEY}" "UninstallString"      '"$INSTDIR\uninstall.exe"'
  WriteRegStr   HKCU "${UNKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNKEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNKEY}" "EstimatedSize" $0
  DeleteRegValue HKCU "${RUNKEY}" "${NAME}"      ; put back by the next section when chosen
  StrCpy $R5 "installed"
  Call LogLine
SectionEnd

Section "$(SEC_AUTO)" SecAuto
  WriteRegStr HKCU "${RUNKEY}" "${NAME}" '"$INSTDIR\${EXE}"'
SectionEnd

; --- /TRUST=https://pos.example.com,https://b.example ------------------------------------------
; Adds those sites to `allow` in the agent's sites file (%APPDATA%\KivPrintAgent\sites.toml), so
; that the till is never asked about them. The agent itself checks and writes the file: the
; switch's value reaches it as one argument, and no character of it can end that argument.
!define EXIT_TRUST_FAILED 4
LangString TRUST_FAILED ${LANG_SIMPCHINESE} "无法把 /TRUST= 中的网站写入 sites.toml："
LangString TRUST_FAILED ${LANG_ENGLISH}     "Could not add the sites of /TRUST= to sites.toml:"
Section "-trust"
  ; Read by hand: GetOptions would end the value at the first "/" of "https://".
  ${GetParameters} $0
  StrCpy $1 ""
  StrCpy $4 0
  ${Do}
    StrCpy $3 $0 7 $4
    ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
    ${If} $3 == "/TRUST="
      IntOp $4 $4 + 7
      StrCpy $1 "="                   ; the switch is there, its value follows
      ${Do}
        StrCpy $3 $0 1 $4
        ${IfThen} $3 == "" ${|} ${ExitDo} ${|}
        ${IfThen} $3 == " " ${|} ${ExitDo} ${|}
        StrCpy $1 "$1$3"
        IntOp $4 $4 + 1
      ${Loop}
      ${ExitDo}
    ${EndIf}
    IntOp $4 $4 + 1
  ${Loop}
  ${If} $1 != ""
    StrCpy $1 $1 "" 1
    ; A quote or backslash could end the argument early: the agent would start instead.
    StrCpy $2 0
    StrCpy $4 0
    ${Do}
      StrCpy $3 $1 1 $4
      ${If} $3 == ""
        ExecWait '"$INSTDIR\${EXE}" "--trust=$1"' $2
        ${ExitDo}
      ${ElseIf} $3 == '"'
      ${OrIf} $3 == "\"
        StrCpy $2 "refused"
        ${ExitDo}
      ${EndIf}
      IntOp $4 $4 + 1
    ${Loop}
    ${If} $2 != 0
      MessageBox MB_OK|MB_ICONSTOP "$(TRUST_FAILED)$\r$\n$1" /SD IDOK
      SetErrorLevel ${EXIT_TRUST_FAILED}
    ${EndIf}
  ${EndIf}
SectionEnd

Section "-launch"                     ; interactive runs use the finish page's check box
  ${If} ${Silent}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/NORUN" $1
    ${If} ${Errors}
      Exec '"$INSTDIR\${EXE}"'
    ${EndIf}
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAuto} $(SEC_AUTO_TEXT)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Start with Windows: on by default; an upgrade keeps the earlier choice; /AUTOSTART or
; /AUTOSTART=0 decides over both.
Function .onInit
  ReadRegStr $PrevDir HKCU "${APPKEY}" "InstallDir"
  ${If} $PrevDir != ""
    ReadRegStr $0 HKCU "${RUNKEY}" "${NAME}"
    ${If} $0 == ""
      !insertmacro UnselectSection ${SecAuto}
    ${EndIf}
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART" $1
  ${IfNot} ${Errors}
    ${If} $1 == "=0"
      !insertmacro UnselectSection ${SecAuto}
    ${Else}
      !insertmacro SelectSection ${SecAuto}
    ${EndIf}
  ${EndIf}
FunctionEnd

; Removes what the installer put there, by name, and then the folders if they are empty: a
; folder the user chose may hold files of their own. The settings in %APPDATA%\KivPrintAgent stay.
Section "Uninstall"
  Call un.StopAgent
  ; An agent that could not be stopped keeps its exe: then nothing is removed, and the entry
  ; stays so that the uninstall can be run again.
  StrCpy $R2 0
  ${Do}
    ClearErrors
    Delete "$INSTDIR\${EXE}"
    ${IfNot} ${Errors}
      ${ExitDo}
    ${EndIf}
    IntOp $R2 $R2 + 1
    ${If} $R2 >= 30
      StrCpy $R3 "$INSTDIR\${EXE}"
      Call un.FileBusy
    ${EndIf}
    Sleep 100
  ${Loop}
  DeleteRegValue HKCU "${RUNKEY}" "${NAME}"
  !include "${UNFILES_NSH}"
  Delete "$INSTDIR\${LOG}"
  Delete "$INSTDIR\${SETUPLOG}"
  RMDir /r "${STAGING}"
  RMDir /r "${ASIDE}"
  ; uninstall.exe, which waits for this uninstaller, removes this file and itself after it.
  Delete "$INSTDIR\uninstall-core.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${TITLE}.lnk"
  DeleteRegKey HKCU "${UNKEY}"
  DeleteRegKey HKCU "${APPKEY}"
SectionEnd
