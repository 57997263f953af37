; The Windows installer: a per-user install of velmarrow.exe into
; %LOCALAPPDATA%\Programs\Velmarrow, needing no administrator rights, with a
; Start-menu shortcut, an uninstaller and an entry in Apps and features.
; Built by the windows_packages target (cmake/WindowsPackages.cmake):
;   makensis -DVERSION=1.0.0 -DVENDOR=... -DSTAGE=folder -DICON=velmarrow.ico
;            -DOUTFILE=setup.exe
;            [-DCONSOLE_PROGRAM=name.exe] velmarrow.nsi
; where STAGE holds velmarrow.exe, README.txt and LICENSE.txt, and the
; program's console twin when CONSOLE_PROGRAM names it.
Unicode true
; A 64-bit installer: the default 32-bit one needs a 32-bit Windows layer.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include FileFunc.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmarrow"

Name "Velmarrow"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Velmarrow"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
LicenseData "${STAGE}/LICENSE.txt"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Velmarrow"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${VENDOR}"
VIAddVersionKey "FileDescription" "Velmarrow installer"
VIAddVersionKey "LegalCopyright" "GPL-2.0-or-later"

Page license
Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section
    SetShellVarContext current
    SetOutPath "$INSTDIR"
    File "${STAGE}/velmarrow.exe"
!ifdef CONSOLE_PROGRAM
    File "${STAGE}/${CONSOLE_PROGRAM}"
!endif
    File "${STAGE}/README.txt"
    File "${STAGE}/LICENSE.txt"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The program keeps its pictures and messages in its working folder:
    ; started from the menu, that is Velmarrow in the documents folder, as on
    ; Linux. The shortcut takes the output folder as its working folder.
    CreateDirectory "$DOCUMENTS\Velmarrow"
    SetOutPath "$DOCUMENTS\Velmarrow"
    CreateShortcut "$SMPROGRAMS\Velmarrow.lnk" "$INSTDIR\velmarrow.exe" "" "$INSTDIR\velmarrow.exe" 0 \
        SW_SHOWNORMAL "" "Hide a short text message inside a picture"

    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Velmarrow"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmarrow.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    Delete "$SMPROGRAMS\Velmarrow.lnk"
    Delete "$INSTDIR\velmarrow.exe"
!ifdef CONSOLE_PROGRAM
    Delete "$INSTDIR\${CONSOLE_PROGRAM}"
!endif
    Delete "$INSTDIR\README.txt"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    ; Folders the install may have made, each only when empty: the user's
    ; pictures and messages stay.
    RMDir "$LOCALAPPDATA\Programs"
    RMDir "$DOCUMENTS\Velmarrow"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
    ; The uninstaller runs as a copy in a temporary folder; that copy and its
    ; folder go at the next restart, the copy first so that the folder is
    ; empty when its turn comes.
    StrLen $0 "$TEMP"
    StrCpy $1 "$EXEDIR" $0
    ${If} $1 == "$TEMP"
        Delete /REBOOTOK "$EXEPATH"
        RMDir /REBOOTOK "$EXEDIR"
    ${EndIf}
SectionEnd
