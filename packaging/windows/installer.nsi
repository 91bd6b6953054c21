; The Windows installer: for the current user only (no administrator rights),
; into %LOCALAPPDATA%\Programs\Pagevane, with a Start-menu shortcut and an
; uninstaller that Windows lists under Apps.
; makensis -DVERSION=1.0.3 -DSTAGE=<folder with the files> -DOUTFILE=<installer>
;          -DFILES=<files.nsh> -DICON=<pagevane.ico>
; FILES (written by the package step from the staged files) defines
; SIZE_KB and the macros InstallFiles and RemoveFiles: the installer writes
; exactly that list and the uninstaller removes exactly that list, so that
; nothing of the user's in the folder is ever touched.
; A 64-bit installer for the 64-bit program.
Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include LogicLib.nsh
!include FileFunc.nsh
!include "${FILES}"

!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pagevane"

Name "Pagevane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Pagevane"
ShowInstDetails nevershow
ShowUninstDetails nevershow
!ifdef ICON
  Icon "${ICON}"
  UninstallIcon "${ICON}"
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Pagevane"
VIAddVersionKey /LANG=1033 "CompanyName" "Pagevane"
VIAddVersionKey /LANG=1033 "FileDescription" "Pagevane Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}.0"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Pagevane"

; Explorer's entries, for this user only. Explorer starts one process per
; selected file for a verb with a command line; the running Pagevane gathers
; the files that arrive for one tool into one batch. "Player" lifts the
; 15-file limit on showing the verb for a selection.
!define CLASSES "Software\Classes\SystemFileAssociations"

!macro AddVerb TYPE KEY TEXT ARGS
  WriteRegStr HKCU "${CLASSES}\${TYPE}\shell\${KEY}" "MUIVerb" "${TEXT}"
  WriteRegStr HKCU "${CLASSES}\${TYPE}\shell\${KEY}" "Icon" "$INSTDIR\pagevane.exe"
  WriteRegStr HKCU "${CLASSES}\${TYPE}\shell\${KEY}" "MultiSelectModel" "Player"
  WriteRegStr HKCU "${CLASSES}\${TYPE}\shell\${KEY}\command" "" '"$INSTDIR\pagevane.exe" ${ARGS}"%1"'
!macroend

!macro ForEachImageType MACRO
  !insertmacro ${MACRO} ".png"
  !insertmacro ${MACRO} ".jpg"
  !insertmacro ${MACRO} ".jpeg"
  !insertmacro ${MACRO} ".gif"
  !insertmacro ${MACRO} ".bmp"
  !insertmacro ${MACRO} ".tif"
  !insertmacro ${MACRO} ".tiff"
  !insertmacro ${MACRO} ".webp"
  !insertmacro ${MACRO} ".heic"
  !insertmacro ${MACRO} ".heif"
  !insertmacro ${MACRO} ".avif"
!macroend
!macro AddImageVerb TYPE
  !insertmacro AddVerb ${TYPE} "PagevaneImagesToPDF" "Images to PDF with Pagevane" "--open images-to-pdf "
!macroend
!macro RemoveImageVerb TYPE
  DeleteRegKey HKCU "${CLASSES}\${TYPE}\shell\PagevaneImagesToPDF"
!macroend

Page directory "" "" CheckFolderOnLeave
Page instfiles
UninstPage uninstConfirm
UninstPage components
UninstPage instfiles

; The folder is Pagevane's when it is empty, missing, or holds an earlier
; install (its uninstaller beside the program).
!macro FolderIsOurs RESULT
  StrCpy ${RESULT} 1
  ${If} ${FileExists} "$INSTDIR\*"
    ${IfNot} ${FileExists} "$INSTDIR\Uninstall.exe"
    ${OrIfNot} ${FileExists} "$INSTDIR\pagevane.exe"
      ${DirState} "$INSTDIR" $R9
      ${If} $R9 == 1
        StrCpy ${RESULT} 0
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

Function CheckFolderOnLeave
  !insertmacro FolderIsOurs $0
  ${If} $0 == 0
    MessageBox MB_ICONEXCLAMATION "$INSTDIR isn't empty and isn't a Pagevane installation.$\r$\nChoose an empty or new folder for Pagevane." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

; Closes the Pagevane that runs from $INSTDIR before its files are replaced or
; removed. A program that runs cannot be opened for writing: that is the test.
; Interactive, the user is asked first; silent, it is closed, and when it
; cannot be the run ends with exit status 2 and nothing changed.
!macro CloseRunning UN
Function ${UN}CloseRunning
  ${IfNot} ${FileExists} "$INSTDIR\pagevane.exe"
    Return
  ${EndIf}
  StrCpy $R1 0  ; asked already
  ${Do}
    ClearErrors
    FileOpen $R0 "$INSTDIR\pagevane.exe" a
    ${IfNot} ${Errors}
      FileClose $R0
      Return
    ${EndIf}
    ${If} $R1 == 0
      MessageBox MB_OKCANCEL|MB_ICONQUESTION "Pagevane is running. Close it and continue?$\r$\nConversions that are still running will stop." /SD IDOK IDOK close
      SetErrorLevel 2
      Quit
      close:
      StrCpy $R1 1
    ${EndIf}
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM pagevane.exe /IM pagevane-cli.exe'
    Pop $R0
    ; The process may take a moment to go.
    StrCpy $R2 0
    ${Do}
      Sleep 250
      IntOp $R2 $R2 + 1
      ClearErrors
      FileOpen $R0 "$INSTDIR\pagevane.exe" a
      ${IfNot} ${Errors}
        FileClose $R0
        Return
      ${EndIf}
    ${LoopUntil} $R2 >= 40
    MessageBox MB_RETRYCANCEL|MB_ICONSTOP "Pagevane couldn't be closed.$\r$\nClose it yourself, then click Retry." /SD IDCANCEL IDRETRY again
    SetErrorLevel 2
    Quit
    again:
  ${Loop}
FunctionEnd
!macroend
!insertmacro CloseRunning ""
!insertmacro CloseRunning "un."

Section "Pagevane"
  SetShellVarContext current
  !insertmacro FolderIsOurs $0
  ${If} $0 == 0
    ; Only a silent install gets here (the folder page checks first).
    SetErrorLevel 2
    Quit
  ${EndIf}
  Call CloseRunning
  SetOutPath "$INSTDIR"
  !insertmacro InstallFiles
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Pagevane.lnk" "$INSTDIR\pagevane.exe"
  CreateShortCut "$SENDTO\Pagevane.lnk" "$INSTDIR\pagevane.exe"
  !insertmacro AddVerb ".pdf" "PagevaneMerge" "Merge with Pagevane" "--open merge "
  !insertmacro AddVerb ".pdf" "PagevaneCompress" "Compress with Pagevane" "--open compress "
  !insertmacro AddVerb ".pdf" "PagevaneOpen" "Open in Pagevane" ""
  !insertmacro ForEachImageType AddImageVerb
  ; Explorer reads the new verbs at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "Pagevane"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "Pagevane"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\pagevane.exe"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTKEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there: results in Documents\Pagevane, and
; anything else in the folder, stay.
Section "-un.Pagevane"
  SetShellVarContext current
  Call un.CloseRunning
  Delete "$SMPROGRAMS\Pagevane.lnk"
  Delete "$SENDTO\Pagevane.lnk"
  DeleteRegKey HKCU "${CLASSES}\.pdf\shell\PagevaneMerge"
  DeleteRegKey HKCU "${CLASSES}\.pdf\shell\PagevaneCompress"
  DeleteRegKey HKCU "${CLASSES}\.pdf\shell\PagevaneOpen"
  !insertmacro ForEachImageType RemoveImageVerb
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  !insertmacro RemoveFiles
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTKEY}"
SectionEnd

; Settings, the journal of unfinished saves and the window's browser data.
; Off unless chosen (or /REMOVESTATE on a silent uninstall's command line).
Section /o "un.Remove Pagevane's settings and browser data" RemoveState
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\Pagevane"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESTATE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${RemoveState} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
