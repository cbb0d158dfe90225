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

!ifndef VERSION | PROGRAM | OUTFILE | HOSTS_EDIT
  !error "define VERSION, PROGRAM, HOSTS_EDIT and OUTFILE (see scripts/package-windows)"
!endif

!include MUI2.nsh
!include LogicLib.nsh

!define PRODUCT "Courlane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Courlane"
; The program's installation setting: the folder of its settings file.
!define SETTINGS_KEY "Software\Courlane\courlane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define HOSTS_ADDRESS "127.0.0.1"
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

; The log file of this run (LOG), and what the finish page says about the hosts file.
Var LogFile
Var HostsNote

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; The finish page says what became of the hosts file, and starts the program (ticked).
!define MUI_FINISHPAGE_TEXT "$(Finished)$\r$\n$\r$\n$HostsNote"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(StartProgram)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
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
LangString HostsRight ${LANG_ENGLISH} "$0 already maps courlane to 127.0.0.1."
LangString HostsRight ${LANG_FRENCH} "$0 associe déjà courlane à 127.0.0.1."
LangString HostsOther ${LANG_ENGLISH} "$0 already maps courlane to another address; left as it is."
LangString HostsOther ${LANG_FRENCH} "$0 associe déjà courlane à une autre adresse ; laissé tel quel."
LangString HostsFailed ${LANG_ENGLISH} "Could not add the line $\"127.0.0.1 courlane$\" to $0"
LangString HostsFailed ${LANG_FRENCH} "Impossible d'ajouter la ligne $\"127.0.0.1 courlane$\" à $0"
LangString HostsRemoved ${LANG_ENGLISH} "Removed the line $\"127.0.0.1 courlane$\" from $0"
LangString HostsRemoved ${LANG_FRENCH} "Ligne $\"127.0.0.1 courlane$\" retirée de $0"
LangString HostsGone ${LANG_ENGLISH} "$0 no longer holds the line $\"127.0.0.1 courlane$\"; left as it is."
LangString HostsGone ${LANG_FRENCH} "$0 ne contient plus la ligne $\"127.0.0.1 courlane$\" ; laissé tel quel."
LangString HostsRemoveFailed ${LANG_ENGLISH} "Could not remove the line $\"127.0.0.1 courlane$\" from $0"
LangString HostsRemoveFailed ${LANG_FRENCH} "Impossible de retirer la ligne $\"127.0.0.1 courlane$\" de $0"
LangString Finished ${LANG_ENGLISH} "${PRODUCT} is installed on your computer."
LangString Finished ${LANG_FRENCH} "${PRODUCT} est installé sur votre ordinateur."
LangString HostsAddedNote ${LANG_ENGLISH} "The line $\"127.0.0.1 courlane$\" was added to the hosts file ($0): in your mail programs, enter courlane as the outgoing (SMTP) server, port 25."
LangString HostsAddedNote ${LANG_FRENCH} "La ligne $\"127.0.0.1 courlane$\" a été ajoutée au fichier hosts ($0) : dans vos logiciels de messagerie, indiquez courlane comme serveur sortant (SMTP), port 25."
LangString HostsRightNote ${LANG_ENGLISH} "The hosts file ($0) already maps courlane to 127.0.0.1: in your mail programs, enter courlane as the outgoing (SMTP) server, port 25."
LangString HostsRightNote ${LANG_FRENCH} "Le fichier hosts ($0) associe déjà courlane à 127.0.0.1 : dans vos logiciels de messagerie, indiquez courlane comme serveur sortant (SMTP), port 25."
LangString HostsOtherNote ${LANG_ENGLISH} "The hosts file ($0) already maps courlane to another address, and was left as it is."
LangString HostsOtherNote ${LANG_FRENCH} "Le fichier hosts ($0) associe déjà courlane à une autre adresse ; il a été laissé tel quel."
LangString HostsFailedNote ${LANG_ENGLISH} "The line $\"127.0.0.1 courlane$\" could not be added to the hosts file ($0): in your mail programs, enter 127.0.0.1 as the outgoing (SMTP) server, port 25."
LangString HostsFailedNote ${LANG_FRENCH} "La ligne $\"127.0.0.1 courlane$\" n'a pas pu être ajoutée au fichier hosts ($0) : dans vos logiciels de messagerie, indiquez 127.0.0.1 comme serveur sortant (SMTP), port 25."
LangString StartProgram ${LANG_ENGLISH} "Start ${PRODUCT}"
LangString StartProgram ${LANG_FRENCH} "Démarrer ${PRODUCT}"

; ---------------------------------------------------------------------------------------
; What the setup and the uninstaller do goes to their details and to a log file of their
; own in the temporary folder ($TEMP\courlane-setup.log, $TEMP\courlane-uninstall.log),
; which a silent run leaves to read. Each line is written and closed at once, so that the
; log says how far a run that was stopped got.


!macro LOG_START name
  StrCpy $LogFile "$TEMP\${name}.log"
  ClearErrors
  FileOpen $9 $LogFile w
  ${IfNot} ${Errors}
    FileWrite $9 "${PRODUCT} ${VERSION}: $CMDLINE$\r$\n"
    FileClose $9
  ${EndIf}
!macroend

!macro LOG text
  DetailPrint "${text}"
  Push $9
  ClearErrors
  FileOpen $9 $LogFile a
  ${IfNot} ${Errors}
    FileSeek $9 0 END
    FileWrite $9 "${text}$\r$\n"
    FileClose $9
  ${EndIf}
  Pop $9
!macroend

; ---------------------------------------------------------------------------------------
; The hosts file is edited by courlane-hosts.exe, packed into the setup and the
; uninstaller: it reads the file whole, and writes the new content to a file beside it
; that then replaces it in one step, keeping its attributes. Whatever stops the setup or
; the uninstaller midway leaves the old file or the new one, whole.

!define HOSTS_FILE "$WINDIR\system32\drivers\etc\hosts"

; Runs the editor with command (add or remove); its exit code in $R3, or "error" when it
; could not be started.
!macro HOSTS_EDIT command
  InitPluginsDir
  File "/oname=$PLUGINSDIR\courlane-hosts.exe" "${HOSTS_EDIT}"
  StrCpy $R3 "error"
  ClearErrors
  ExecWait '"$PLUGINSDIR\courlane-hosts.exe" ${command} "${HOSTS_FILE}" ${HOSTS_ADDRESS}' $R3
  ${If} ${Errors}
    StrCpy $R3 "error"
  ${EndIf}
  Delete "$PLUGINSDIR\courlane-hosts.exe"
!macroend

; Adds the hosts line when no line names courlane; records that it did.
Function AddHostsLine
  StrCpy $0 "${HOSTS_FILE}"
  !insertmacro HOSTS_EDIT add
  ${If} $R3 == "0"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "HostsLineAdded" 1
    !insertmacro LOG "$(HostsAdded)"
    StrCpy $HostsNote "$(HostsAddedNote)"
  ${ElseIf} $R3 == "1"
    !insertmacro LOG "$(HostsRight)"
    StrCpy $HostsNote "$(HostsRightNote)"
  ${ElseIf} $R3 == "2"
    !insertmacro LOG "$(HostsOther)"
    StrCpy $HostsNote "$(HostsOtherNote)"
  ${Else}
    !insertmacro LOG "$(HostsFailed) ($R3)"
    StrCpy $HostsNote "$(HostsFailedNote)"
    SetErrorLevel 1
  ${EndIf}
FunctionEnd

; Takes back the hosts line the install added: the first line that is exactly that line,
; with its line end. Every other byte stays.
Function un.RemoveHostsLine
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "HostsLineAdded"
  ${If} $0 <> 1
    !insertmacro LOG "The install did not add the hosts line: left as it is."
    Return
  ${EndIf}
  StrCpy $0 "${HOSTS_FILE}"
  !insertmacro HOSTS_EDIT remove
  ${If} $R3 == "0"
    !insertmacro LOG "$(HostsRemoved)"
  ${ElseIf} $R3 == "1"
    !insertmacro LOG "$(HostsGone)"
  ${Else}
    !insertmacro LOG "$(HostsRemoveFailed) ($R3)"
    SetErrorLevel 1
  ${EndIf}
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
  !insertmacro LOG_START "courlane-setup"
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    !insertmacro LOG "$(NotAdmin)"
    MessageBox MB_ICONSTOP "$(NotAdmin)" /SD IDOK
    SetErrorLevel ${ERROR_ELEVATION}
    Quit
  ${EndIf}
  !insertmacro PROGRAM_RUNNING
  ${If} $0 <> 0
    !insertmacro LOG "$(Running)"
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
  !insertmacro LOG "Installed in $INSTDIR."
SectionEnd

; The finish page's "Start Courlane": the program starts as the user who logged on, not
; with the setup's administrator rights, through the shell of the session.
Function StartProgram
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\courlane.exe"'
FunctionEnd

Function un.onInit
  !insertmacro LOG_START "courlane-uninstall"
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    !insertmacro LOG "$(NotAdmin)"
    MessageBox MB_ICONSTOP "$(NotAdmin)" /SD IDOK
    SetErrorLevel ${ERROR_ELEVATION}
    Quit
  ${EndIf}
  !insertmacro PROGRAM_RUNNING
  ${If} $0 <> 0
    !insertmacro LOG "$(Running)"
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

  ; Start at logon of the user who uninstalls, when it starts this copy: its path quoted,
  ; as the program writes it, or bare, as earlier versions did.
  ReadRegStr $0 HKCU "${RUN_KEY}" "Courlane"
  ${If} $0 == "$\"$INSTDIR\courlane.exe$\""
  ${OrIf} $0 == "$INSTDIR\courlane.exe"
    DeleteRegValue HKCU "${RUN_KEY}" "Courlane"
    !insertmacro LOG "Removed the start at logon: $0"
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  !insertmacro LOG "Uninstalled from $INSTDIR."
SectionEnd
