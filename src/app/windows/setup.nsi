; The Windows setup program: a per-user install (no administrator prompt) into
; %LOCALAPPDATA%\Programs\Quillmaren Companion or a folder the player picks, with a Start-menu
; shortcut, an optional desktop shortcut, "로그인할 때 시작" and an entry in Settings → Apps, and
; the uninstaller that entry runs. Its pages are always Korean, like every text of the program.
;
; scripts/build-windows builds it with makensis and these definitions:
;   VERSION  the program's version (0.11.4)
;   STAGE    the folder holding quillmaren-companion.exe, README.txt and 읽어보기.txt
;   ICON     the program's .ico
;   OUTFILE  the setup program to write
;
; The program's data (.env, output\ with the outbox, the record and the log) and the device key
; are never among the files this script writes or removes: the mark file beside the executable
; makes an installed copy keep them in %LOCALAPPDATA%\QuillmarenSnapshotCompanion, and the
; uninstaller removes them only when the player says so, through the program itself.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include Sections.nsh

!define PRODUCT "Quillmaren Companion"
!define PUBLISHER "Quillmaren"
!define EXE "quillmaren-companion.exe"
; The file the program looks for beside its executable (kInstallMarkName in src/app/folders.h).
!define MARK "installed-by-setup.txt"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillmarenCompanion"
; The Run value the tray menu's "로그인할 때 시작" keeps (src/app/platform_windows.cpp). The setup
; has the program write it, so that the text is the program's own.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Quillmaren Companion"
; The tray's hidden window (kTrayWindowClass in src/ui/windows/traykit.h): asked to close, it
; ends the program as the menu's "종료" does.
!define TRAY_CLASS "QuillmarenCompanionTray"
; How long a running copy is given to end (milliseconds): it finishes an upload in flight first.
!define QUIT_WAIT 30000
; Where the WebView2 runtime's updater registers it, in the 32-bit view of the registry.
!define WEBVIEW_CLIENT "SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} 설치"
UninstallCaption "${PRODUCT} 제거"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An earlier install's folder is offered again, so that an upgrade replaces it.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1042 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1042 "FileDescription" "${PRODUCT} 설치 프로그램"
VIAddVersionKey /LANG=1042 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1042 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "LegalCopyright" "Copyright 2026 ${PUBLISHER}"

Var WasRunning   ; 1 when this run ended a running copy, which is then started again
Var WebViewNote  ; the finish page's word about a missing WebView2 runtime, or empty
Var DeleteData   ; 1 when the uninstaller removes the data and the device key too

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "${PRODUCT} 설치를 그만둘까요?"
!define MUI_COMPONENTSPAGE_NODESC

!define MUI_WELCOMEPAGE_TITLE "${PRODUCT} ${VERSION} 설치"
!define MUI_WELCOMEPAGE_TEXT "게임 스크린샷에서 파티 찾기 목록을 읽어 Quillmaren 으로 보내는 Companion 을 이 사용자 계정에 설치합니다. 관리자 권한은 필요 없습니다.$\r$\n$\r$\nCompanion 이 실행 중이면 설치하는 동안 잠시 종료했다가 다시 시작합니다. 설정(.env), 보내지 못한 페이지(outbox), 처리 기록, 로그와 기기 키는 그대로 남습니다.$\r$\n$\r$\n계속하려면 [다음]을 누르세요."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT} 설치 완료"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_TEXT "${PRODUCT} 를 설치했습니다. 시작 메뉴에서 실행하고, 설정 > 앱에서 제거합니다.$WebViewNote"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "${PRODUCT} 실행"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "${PRODUCT} 를 이 컴퓨터에서 제거합니다. 실행 중이면 먼저 종료합니다."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Korean"

; Ends a running copy through its tray window, which the program answers like "종료", and waits
; for its process to end (bounded). Sets $WasRunning to 1 when one was ended. When a copy does not
; end in time the player may try again; a silent run gives up, leaving every file as it was.
!macro QUIT_RUNNING un
Function ${un}QuitRunning
  StrCpy $WasRunning 0
  retry:
  FindWindow $0 "${TRAY_CLASS}" ""
  ${If} $0 == 0
    Return
  ${EndIf}
  System::Call "user32::GetWindowThreadProcessId(p r0, *i .r1)"
  ; SYNCHRONIZE: enough to wait for the process.
  System::Call "kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2"
  DetailPrint "실행 중인 ${PRODUCT} 를 종료합니다"
  SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
  ${If} $2 P<> 0
    System::Call "kernel32::WaitForSingleObject(p r2, i ${QUIT_WAIT}) i .r3"
    System::Call "kernel32::CloseHandle(p r2)"
  ${Else}
    ; The process could not be opened: wait for its window to go instead.
    StrCpy $4 0
    StrCpy $3 258  ; WAIT_TIMEOUT until the window is gone
    ${DoWhile} $4 < 300
      IsWindow $0 0 windowGone
      Sleep 100
      IntOp $4 $4 + 1
    ${Loop}
    Goto waited
    windowGone:
    StrCpy $3 0
    waited:
  ${EndIf}
  ${If} $3 != 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} 가 종료되지 않습니다. 트레이 아이콘의 [종료]로 끈 다음 [다시 시도]를 누르세요." /SD IDCANCEL IDRETRY retry
    Abort "${PRODUCT} 가 실행 중이라 계속할 수 없습니다"
  ${EndIf}
  StrCpy $WasRunning 1
  Goto retry  ; another session's copy of the same user, rare but possible
FunctionEnd
!macroend
!insertmacro QUIT_RUNNING ""
!insertmacro QUIT_RUNNING "un."

; Whether the WebView2 runtime is installed, asked as the program asks: the version its updater
; keeps, machine-wide first, then the user's. Sets $WebViewNote when it is missing.
Function CheckWebView
  StrCpy $WebViewNote ""
  SetRegView 32
  ReadRegStr $0 HKLM "${WEBVIEW_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "${WEBVIEW_CLIENT}" "pv"
  ${EndIf}
  SetRegView 64
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    StrCpy $WebViewNote "$\r$\n$\r$\n상태 창에는 Microsoft Edge WebView2 런타임이 필요한데 이 PC 에는 없습니다. Windows 업데이트나 Microsoft 의 WebView2 Evergreen 런타임 설치 프로그램으로 설치하세요. 그때까지는 창 없이 트레이 아이콘으로 실행되며 하는 일은 같습니다."
    DetailPrint "WebView2 런타임이 없습니다: 창 없이 트레이로만 실행됩니다"
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call QuitRunning
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${STAGE}\${EXE}"
  File "${STAGE}\README.txt"
  File "${STAGE}\읽어보기.txt"
  FileOpen $0 "$INSTDIR\${MARK}" w
  FileWrite $0 "Installed by the ${PRODUCT} setup program. This copy keeps its settings and data in %LOCALAPPDATA%\QuillmarenSnapshotCompanion.$\r$\n"
  FileClose $0
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "Screenshots 폴더 감시와 Quillmaren 업로드"
SectionEnd

Section /o "바탕 화면 바로 가기" SecDesktop
  CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "Screenshots 폴더 감시와 Quillmaren 업로드"
SectionEnd

Section "로그인할 때 시작" SecLogin
  ExecWait '"$INSTDIR\${EXE}" --setup-start-at-login' $0
  ${If} $0 != 0
    DetailPrint "로그인할 때 시작하도록 설정하지 못했습니다"
  ${EndIf}
SectionEnd

Section "-Entry"
  ; The program's own choice on an earlier install, turned off here when the player unticked it.
  ${IfNot} ${SectionIsSelected} ${SecLogin}
    Call RemoveRunValue
  ${EndIf}
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  Call CheckWebView
  ; A copy this run ended goes on where it was, in the tray. Otherwise the finish page offers to
  ; start it (a silent first install starts nothing).
  ${If} $WasRunning == 1
  ${AndIf} ${Silent}
    Exec '"$INSTDIR\${EXE}" --background'
  ${EndIf}
SectionEnd

; Removes the Run value when it starts this install's executable (a portable copy's stays).
!macro REMOVE_RUN_VALUE un
Function ${un}RemoveRunValue
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  StrCpy $1 '"$INSTDIR\${EXE}"'
  StrLen $2 $1
  StrCpy $3 $0 $2
  ${If} $3 == $1
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${EndIf}
FunctionEnd
!macroend
!insertmacro REMOVE_RUN_VALUE ""
!insertmacro REMOVE_RUN_VALUE "un."

Function .onInit
  ; An upgrade keeps the player's choice of starting at login.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    ReadRegStr $1 HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${If} $1 == ""
      !insertmacro UnselectSection ${SecLogin}
    ${EndIf}
  ${EndIf}
FunctionEnd

Function un.onInit
  ; "/DELETEDATA" removes the data without asking (for a quiet uninstall that should).
  StrCpy $DeleteData 0
  ${un.GetParameters} $0
  ClearErrors
  ${un.GetOptions} $0 "/DELETEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $DeleteData 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.QuitRunning
  ${If} $DeleteData == 0
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "설정, 보내지 못한 페이지(outbox), 처리 기록과 로그($LOCALAPPDATA\QuillmarenSnapshotCompanion), 그리고 자격 증명 관리자의 기기 키도 삭제할까요?$\r$\n$\r$\n남겨 두면 다시 설치했을 때 그대로 이어서 씁니다." /SD IDNO IDNO keep
    StrCpy $DeleteData 1
    keep:
  ${EndIf}
  ${If} $DeleteData == 1
    ; The program removes its own data and its key, so that the key's place is known in one spot.
    DetailPrint "데이터와 기기 키를 삭제합니다"
    ExecWait '"$INSTDIR\${EXE}" --setup-remove-data' $0
    ${If} $0 != 0
      DetailPrint "데이터나 기기 키의 일부를 삭제하지 못했습니다"
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\읽어보기.txt"
  Delete "$INSTDIR\${MARK}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  Call un.RemoveRunValue
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
