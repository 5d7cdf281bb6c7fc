; Stashwell's setup for Windows: a per-user install that needs no
; administrator, upgrades in place and uninstalls cleanly.
;
;   makensis -DVERSION=0.3.6 -DPROGRAM_DIR=<folder with stashwell.exe>
;            -DNOTICES_DIR=<folder with the licence notices> -DICON=<stashwell.ico>
;            -DOUTFILE=<setup.exe>
;            packaging/windows/stashwell.nsi
;
; Switches of the setup file: /S silent (nothing is started at the end),
; /D=<folder> another install folder.
; Switches of uninstall.exe: /S silent, /DELETEHISTORY also removes the data
; folder (the shelf and the settings), which is kept otherwise.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef VERSION | PROGRAM_DIR | NOTICES_DIR | ICON | OUTFILE
  !error "VERSION, PROGRAM_DIR, NOTICES_DIR, ICON and OUTFILE must be defined"
!endif

!define PRODUCT "Stashwell"
!define APP_ID "com.quillmoorworks.stashwell"
!define PUBLISHER "Quillmoor Works"
!define EXE "stashwell.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define RUN_VALUE "Stashwell"
; The program's hidden UI window: a WM_CLOSE sent to it quits the program
; the way the tray's quit item does (shelf closed, status 0).
!define UI_WINDOW_CLASS "StashwellUi"
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_PAGE "https://developer.microsoft.com/microsoft-edge/webview2/"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
!include WinMessages.nsh
${UnStrStr}

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_NOREBOOTSUPPORT

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the fallback when the system's is none of these.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Arabic"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "French"

!include "strings.nsh"

; Asks every running Stashwell of this session to quit, the way its tray's
; quit item does, and waits for each process to end so that its files are
; free. Leaves "ok" or "busy" on the stack.
!macro CLOSE_RUNNING_COPIES prefix
Function ${prefix}CloseRunningCopies
  Push $0
  Push $1
  Push $2
  Push $3
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${UI_WINDOW_CLASS}" ""
    ${If} $0 = 0
      StrCpy $1 "ok"
      ${Break}
    ${EndIf}
    ${If} $1 >= 4
      StrCpy $1 "busy"
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r2) i'
    ; SYNCHRONIZE: enough to wait for the process to end.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r2) p .r3'
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=3000
    ${If} $3 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r3, i 15000) i'
      System::Call 'kernel32::CloseHandle(p r3)'
    ${Else}
      Sleep 1000
    ${EndIf}
    IntOp $1 $1 + 1
  ${Loop}
  Pop $3
  Pop $2
  Exch $1
  Exch
  Pop $0
FunctionEnd

Function ${prefix}EnsureClosed
  retry:
    Call ${prefix}CloseRunningCopies
    Pop $0
    StrCmp $0 "ok" done
    IfSilent fail
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" IDRETRY retry
  fail:
    SetErrorLevel 3
    Abort
  done:
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_COPIES ""
!insertmacro CLOSE_RUNNING_COPIES "un."

; Gives the shortcut the program's application user model id, so the taskbar
; groups the running program with its Start-menu entry. COM through the
; System plug-in: IShellLinkW, IPersistFile (Load 5, Save 6) and
; IPropertyStore (SetValue 6, Commit 7). A failure leaves a plain shortcut.
Function SetShortcutAppId  ; $0 shortcut path
  System::Call 'ole32::CoInitializeEx(p 0, i 2) i'
  System::Call 'ole32::CoCreateInstance(g "{00021401-0000-0000-C000-000000000046}", p 0, i 1, g "{000214F9-0000-0000-C000-000000000046}", *p .r2) i .r3'
  ${If} $3 <> 0
    Return
  ${EndIf}
  System::Call '$2->0(g "{0000010b-0000-0000-C000-000000000046}", *p .r4) i .r3'
  ${If} $3 = 0
    System::Call '$4->5(w r0, i 2) i .r3'
    ${If} $3 = 0
      System::Call '$2->0(g "{886D8EEB-8CF2-4446-8D02-CDBA1DBDCF99}", *p .r5) i .r3'
      ${If} $3 = 0
        System::Call '*(&g16 "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}", i 5) p .r6'
        System::Call '*(&w64 "${APP_ID}") p .r8'
        ; PROPVARIANT: VT_LPWSTR (31), three reserved words, the pointer.
        System::Call '*(&i2 31, &i2 0, &i2 0, &i2 0, p r8, p 0) p .r7'
        System::Call '$5->6(p r6, p r7) i .r3'
        ${If} $3 = 0
          System::Call '$5->7() i .r3'
          System::Call '$4->6(p 0, i 1) i .r3'
        ${EndIf}
        System::Free $7
        System::Free $8
        System::Free $6
        System::Call '$5->2()'
      ${EndIf}
    ${EndIf}
    System::Call '$4->2()'
  ${EndIf}
  System::Call '$2->2()'
FunctionEnd

; "1" when the WebView2 Runtime is installed for the machine or this user,
; read where Microsoft documents it (the client's "pv" value).
Function WebView2Present
  Push $0
  StrCpy $0 ""
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $0 "0"
  ${Else}
    StrCpy $0 "1"
  ${EndIf}
  Exch $0
FunctionEnd

Section "$(SecProgram)" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  Call EnsureClosed

  File "${PROGRAM_DIR}\${EXE}"
  File "${PROGRAM_DIR}\WebView2Loader.dll"
  SetOutPath "$INSTDIR\licences"
  File /r "${NOTICES_DIR}\*.*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The Start-menu entry: one shortcut, no folder.
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
  StrCpy $0 "$SMPROGRAMS\${PRODUCT}.lnk"
  Call SetShortcutAppId

  ; What Settings > Apps shows and uses.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function .onInstSuccess
  ${IfNot} ${Silent}
    Call WebView2Present
    Pop $0
    ${If} $0 == "0"
      MessageBox MB_YESNO|MB_ICONINFORMATION "$(RuntimeMissing)" IDNO +2
      ExecShell "open" "${WEBVIEW2_PAGE}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Removes a sign-in value of this hive when it starts this installation's
; program (a value of another copy is not ours to delete), with its
; approval value.
!macro REMOVE_SIGN_IN_ENTRY hive
  ReadRegStr $0 ${hive} "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 != ""
    ${UnStrStr} $1 $0 "$INSTDIR\${EXE}"
    ${If} $1 != ""
      DeleteRegValue ${hive} "${RUN_KEY}" "${RUN_VALUE}"
      DeleteRegValue ${hive} "${APPROVED_KEY}" "${RUN_VALUE}"
    ${EndIf}
  ${EndIf}
!macroend

Section "un.$(SecProgram)" UnSecProgram
  SectionIn RO
  Call un.EnsureClosed

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !insertmacro REMOVE_SIGN_IN_ENTRY HKCU
  ; The machine-wide entry only where this user may change it; otherwise the
  ; delete fails quietly.
  !insertmacro REMOVE_SIGN_IN_ENTRY HKLM
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  RMDir /r "$INSTDIR\licences"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd

Section /o "un.$(SecDeleteHistory)" UnSecDeleteHistory
  ; The shelf, the settings, the drag-out and web view folders: everything
  ; the program keeps for this user.
  SetShellVarContext current
  RMDir /r "$APPDATA\${APP_ID}"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecDeleteHistory} "$(DescDeleteHistory)"
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/DELETEHISTORY" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecDeleteHistory}
  ${EndIf}
FunctionEnd
