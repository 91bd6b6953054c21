; The Windows installer: for the current user only (no administrator rights),
; into %LOCALAPPDATA%\Programs\Pagevane, with a Start-menu shortcut and an
; uninstaller that Windows lists under Apps.
; makensis -DVERSION=1.0.3 -DSTAGE=<folder with the files> -DOUTFILE=<installer>
; A 64-bit installer for the 64-bit program.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Pagevane"

Name "Pagevane ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Pagevane"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Pagevane"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\pagevane.exe"
  File "${STAGE}\pagevane-cli.exe"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\licenses"
  File /r "${STAGE}\licenses\*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Pagevane.lnk" "$INSTDIR\pagevane.exe"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayName" "Pagevane"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTKEY}" "Publisher" "Pagevane"
  WriteRegStr HKCU "${UNINSTKEY}" "DisplayIcon" "$INSTDIR\pagevane.exe"
  WriteRegStr HKCU "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTKEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTKEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there: results in Documents\Pagevane and the
; WebView2 data of the user stay.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\Pagevane.lnk"
  Delete "$INSTDIR\pagevane.exe"
  Delete "$INSTDIR\pagevane-cli.exe"
  Delete "$INSTDIR\README.txt"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTKEY}"
SectionEnd
