; The Windows installer of Courlane: 64-bit, for every user of the machine, under
; Program Files. scripts/package-windows builds it (the target `installer` of the Windows
; build, packaging/windows/CMakeLists.txt) with
;   makensis -INPUTCHARSET UTF8 -DVERSION=<a.b.c.d> -DPROGRAM=<courlane.exe>
;            -DOUTFILE=<setup.exe> courlane.nsi
; (ICON=<.ico> optional). It installs the program, a Start-menu entry and the uninstaller
; (in Add/Remove Programs), places the settings file for all users through the registry
; value Path, and adds the hosts line "127.0.0.1<TAB>courlane" when no line names courlane
; yet. The uninstaller takes back only what the install added. Both run silently with /S.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifndef VERSION | PROGRAM | OUTFILE
  !error "define VERSION, PROGRAM and OUTFILE (see scripts/package-windows)"
!endif

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT "Courlane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Courlane"
; The program's installation setting: the folder of its settings file.
!define SETTINGS_KEY "Software\Courlane\courlane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define HOSTS_LINE "127.0.0.1$\tcourlane"
!define HOSTS_ADDRESS "127.0.0.1"
!define ALIAS "courlane"
; Exit code of a setup that cannot run: the program is running, or no administrator.
!define ERROR_IN_USE 5
!define ERROR_ELEVATION 740

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT}"

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"

LangString NotAdmin ${LANG_ENGLISH} "Installing ${PRODUCT} for every user needs an administrator."
LangString NotAdmin ${LANG_FRENCH} "L'installation de ${PRODUCT} pour tous les utilisateurs demande un administrateur."
LangString Running ${LANG_ENGLISH} "${PRODUCT} is running. Quit it from its icon's menu, then try again."
LangString Running ${LANG_FRENCH} "${PRODUCT} est en cours d'exécution. Quittez-le depuis le menu de son icône, puis réessayez."
LangString HostsAdded ${LANG_ENGLISH} "Added the line $\"127.0.0.1 courlane$\" to $0"
LangString HostsAdded ${LANG_FRENCH} "Ligne $\"127.0.0.1 courlane$\" ajoutée à $0"
LangString HostsOther ${LANG_ENGLISH} "$0 already maps courlane to another address; left as it is."
LangString HostsOther ${LANG_FRENCH} "$0 associe déjà courlane à une autre adresse ; laissé tel quel."
LangString HostsFailed ${LANG_ENGLISH} "Could not add the line $\"127.0.0.1 courlane$\" to $0"
LangString HostsFailed ${LANG_FRENCH} "Impossible d'ajouter la ligne $\"127.0.0.1 courlane$\" à $0"
LangString HostsRemoved ${LANG_ENGLISH} "Removed the line $\"127.0.0.1 courlane$\" from $0"
LangString HostsRemoved ${LANG_FRENCH} "Ligne $\"127.0.0.1 courlane$\" retirée de $0"

; ---------------------------------------------------------------------------------------
; The hosts file, read byte by byte so that every byte the install does not add comes
; back as it was (line ends, 8-bit text, a last line without its end).

; The fields of the hosts line in $R0 before any "#": $R1 gets the first (the address),
; $R2 is 1 when a later field is exactly "courlane", else 0.
!macro HOSTS_LINE_FIELDS un
Function ${un}HostsLineFields
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  IntFmt $4 "%c" 11  ; vertical tab
  IntFmt $5 "%c" 12  ; form feed
  StrCpy $R1 ""
  StrCpy $R2 0
  StrCpy $0 0   ; index in the line
  StrCpy $1 ""  ; the field being read
  StrCpy $3 0   ; fields seen
  ${Do}
    StrCpy $2 $R0 1 $0
    ${If} $2 == ""
    ${OrIf} $2 == "#"
    ${OrIf} $2 == " "
    ${OrIf} $2 == "$\t"
    ${OrIf} $2 == $4
    ${OrIf} $2 == $5
      ${If} $1 != ""
        ${If} $3 == 0
          StrCpy $R1 $1
        ${ElseIf} $1 S== "${ALIAS}"
          StrCpy $R2 1
        ${EndIf}
        IntOp $3 $3 + 1
        StrCpy $1 ""
      ${EndIf}
      ${If} $2 == ""
      ${OrIf} $2 == "#"
        ${ExitDo}
      ${EndIf}
    ${Else}
      StrCpy $1 "$1$2"
    ${EndIf}
    IntOp $0 $0 + 1
  ${Loop}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro HOSTS_LINE_FIELDS ""
!insertmacro HOSTS_LINE_FIELDS "un."

; Reads the hosts file $R9. Gives, in
;   $R3: "missing" (no file), "none" (no line names courlane), "right" (the first line
;        naming courlane gives 127.0.0.1) or "other" (it gives another address);
;   $R4: the offset of the first line that is exactly the one the install adds, or -1;
;   $R5: that line's length with its line end;
;   $R6: the file's size; $R7: its last byte (-1 when empty).
; A line ends at CR LF, CR or LF. Lines are compared on their first 1000 bytes.
!macro HOSTS_SCAN un
Function ${un}HostsScan
  Push $0
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $R0
  Push $R1
  Push $R2
  StrCpy $R3 "missing"
  StrCpy $R4 -1
  StrCpy $R5 0
  StrCpy $R6 0
  StrCpy $R7 -1
  ClearErrors
  FileOpen $0 $R9 r
  ${IfNot} ${Errors}
    StrCpy $R3 "none"
    StrCpy $R0 ""  ; the current line
    StrCpy $2 0    ; its offset
    StrCpy $3 0    ; 1 right after a CR
    ${Do}
      ClearErrors
      FileReadByte $0 $1
      ${If} ${Errors}
        ${If} $R6 > $2  ; a last line without its end
          StrCpy $4 $R6
          StrCpy $5 0
          Call ${un}HostsScanLine
        ${EndIf}
        ${ExitDo}
      ${EndIf}
      ${If} $1 = 10
      ${AndIf} $3 = 1
        ; The LF of a CR LF: part of the line end just read.
        IntOp $4 $R4 + $R5
        ${If} $R4 >= 0
        ${AndIf} $4 = $R6
          IntOp $R5 $R5 + 1
        ${EndIf}
        StrCpy $3 0
        IntOp $2 $R6 + 1
      ${ElseIf} $1 = 10
      ${OrIf} $1 = 13
        StrCpy $4 $R6
        StrCpy $5 1
        Call ${un}HostsScanLine
        ${If} $1 = 13
          StrCpy $3 1
        ${EndIf}
        IntOp $2 $R6 + 1
        StrCpy $R0 ""
      ${Else}
        StrCpy $3 0
        StrLen $4 $R0
        ${If} $4 < 1000
          IntFmt $4 "%c" $1
          StrCpy $R0 "$R0$4"
        ${EndIf}
      ${EndIf}
      StrCpy $R7 $1
      IntOp $R6 $R6 + 1
    ${Loop}
    FileClose $0
  ${EndIf}
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; One line of HostsScan: its text $R0, its offset $2, the offset of its end $4, the length
; of that end $5 (a CR's LF is added when it comes).
Function ${un}HostsScanLine
  ${If} $R4 = -1
  ${AndIf} $R0 S== "${HOSTS_LINE}"
    StrCpy $R4 $2
    IntOp $R5 $4 - $2
    IntOp $R5 $R5 + $5
  ${EndIf}
  ${If} $R3 == "none"
    Call ${un}HostsLineFields
    ${If} $R2 = 1
      ${If} $R1 S== "${HOSTS_ADDRESS}"
        StrCpy $R3 "right"
      ${Else}
        StrCpy $R3 "other"
      ${EndIf}
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro HOSTS_SCAN ""
!insertmacro HOSTS_SCAN "un."

Function HostsFile
  StrCpy $R9 "$WINDIR\system32\drivers\etc\hosts"
FunctionEnd
Function un.HostsFile
  StrCpy $R9 "$WINDIR\system32\drivers\etc\hosts"
FunctionEnd

; Adds the hosts line when no line names courlane; records that it did.
Function AddHostsLine
  Call HostsFile
  Call HostsScan
  StrCpy $0 $R9
  ${If} $R3 == "other"
    DetailPrint "$(HostsOther)"
    Return
  ${ElseIf} $R3 == "right"
    Return
  ${EndIf}
  ClearErrors
  ${If} $R3 == "missing"
    CreateDirectory "$WINDIR\system32\drivers\etc"
    FileOpen $1 $R9 w
  ${Else}
    FileOpen $1 $R9 a
    FileSeek $1 0 END
  ${EndIf}
  ${If} ${Errors}
    DetailPrint "$(HostsFailed)"
    SetErrorLevel 1
    Return
  ${EndIf}
  ; The line goes on a line of its own, after a last line that had no end.
  ${If} $R7 >= 0
  ${AndIf} $R7 <> 10
  ${AndIf} $R7 <> 13
    FileWriteByte $1 13
    FileWriteByte $1 10
  ${EndIf}
  FileWrite $1 "${HOSTS_LINE}$\r$\n"
  FileClose $1
  ${If} ${Errors}
    DetailPrint "$(HostsFailed)"
    SetErrorLevel 1
    Return
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "HostsLineAdded" 1
  DetailPrint "$(HostsAdded)"
FunctionEnd

; Takes back the hosts line the install added: the first line that is exactly that line,
; with its line end. Every other byte stays; the file is written in place, so it keeps its
; owner and rights.
Function un.RemoveHostsLine
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "HostsLineAdded"
  ${If} $0 <> 1
    Return
  ${EndIf}
  Call un.HostsFile
  Call un.HostsScan
  ${If} $R4 < 0
    Return
  ${EndIf}
  GetTempFileName $3
  ClearErrors
  FileOpen $0 $R9 r
  FileOpen $1 $3 w
  IntOp $4 $R4 + $R5  ; the first byte after the line
  StrCpy $5 0
  ${Do}
    FileReadByte $0 $2
    ${If} ${Errors}
      ${ExitDo}
    ${EndIf}
    ${If} $5 < $R4
    ${OrIf} $5 >= $4
      FileWriteByte $1 $2
    ${EndIf}
    IntOp $5 $5 + 1
  ${Loop}
  FileClose $0
  FileClose $1
  ; Every byte read, and no more: only then is the file written back.
  ${If} $5 = $R6
    ClearErrors
    FileOpen $0 $3 r
    FileOpen $1 $R9 w
    ${IfNot} ${Errors}
      ${Do}
        FileReadByte $0 $2
        ${If} ${Errors}
          ${ExitDo}
        ${EndIf}
        FileWriteByte $1 $2
      ${Loop}
      StrCpy $0 $R9
      DetailPrint "$(HostsRemoved)"
    ${EndIf}
    FileClose $0
    FileClose $1
  ${EndIf}
  Delete $3
FunctionEnd

; ---------------------------------------------------------------------------------------

; Non-zero in $0 while the program runs in this session (it holds its named mutex).
!macro PROGRAM_RUNNING
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "VdCourlane") p .r0'
  ${If} $0 <> 0
    System::Call 'kernel32::CloseHandle(p r0)'
  ${EndIf}
!macroend

Function .onInit
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP "$(NotAdmin)" /SD IDOK
    SetErrorLevel ${ERROR_ELEVATION}
    Quit
  ${EndIf}
  !insertmacro PROGRAM_RUNNING
  ${If} $0 <> 0
    MessageBox MB_ICONSTOP "$(Running)" /SD IDOK
    SetErrorLevel ${ERROR_IN_USE}
    Quit
  ${EndIf}
FunctionEnd

Section "Courlane"
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  File "/oname=courlane.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\courlane.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\courlane.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "https://courlane.example.org/"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Program Files is not the users' to write: the settings file goes to a folder of the
  ; machine's program data, unless an administrator already chose one.
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "Path"
  ${If} $0 == ""
    CreateDirectory "$APPDATA\${PRODUCT}"
    WriteRegStr HKLM "${SETTINGS_KEY}" "Path" "$APPDATA\${PRODUCT}\"
  ${EndIf}

  Call AddHostsLine
SectionEnd

Function un.onInit
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP "$(NotAdmin)" /SD IDOK
    SetErrorLevel ${ERROR_ELEVATION}
    Quit
  ${EndIf}
  !insertmacro PROGRAM_RUNNING
  ${If} $0 <> 0
    MessageBox MB_ICONSTOP "$(Running)" /SD IDOK
    SetErrorLevel ${ERROR_IN_USE}
    Quit
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  Call un.RemoveHostsLine

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\courlane.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ; The settings folder stays (the users' settings); the setting that names it goes when
  ; it is still the one the install wrote.
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "Path"
  ${If} $0 == "$APPDATA\${PRODUCT}\"
    DeleteRegValue HKLM "${SETTINGS_KEY}" "Path"
  ${EndIf}
  DeleteRegKey /ifempty HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Courlane"

  ; Start at logon of the user who uninstalls, when it starts this copy.
  ReadRegStr $0 HKCU "${RUN_KEY}" "Courlane"
  ${If} $0 == "$INSTDIR\courlane.exe"
    DeleteRegValue HKCU "${RUN_KEY}" "Courlane"
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
