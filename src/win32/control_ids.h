// Identifiers of the main window's dialogs and controls, each named after its control, so
// that code and tests find a control by the name the window gives it. Shared by the
// resource script and the C++ sources.
#pragma once

// Dialog templates.
#define IDD_frmMain 3000
#define IDD_onglet1 3001
#define IDD_ScrollBox1Contents 3002
#define IDD_OngletAbout 3003
#define IDD_ModesNotice 3004

// Pictures (32-bit bitmaps with alpha).
#define IDB_product 3100
#define IDB_fixed_server 3101
#define IDB_providers 3102
#define IDB_relay 3103

// frmMain.
#define IDC_Onglets 3200
#define IDC_LabelAddr 3201
#define IDC_LabelCnx 3202
#define IDC_btnValideParam 3203
#define IDC_btnCancel 3204

// onglet1 and its scroll box.
#define IDC_ScrollBox1 3300
#define IDC_AutomaticTunnellingMode 3301
#define IDC_GroupBox3 3302
#define IDC_Image4 3303
#define IDC_LabelSMTP 3304
#define IDC_ServerIP 3305
#define IDC_LabelPortSMTP 3306
#define IDC_ServerPort 3307
#define IDC_ForcerSMTPCheckBox 3308
#define IDC_GroupBox2 3309
#define IDC_Image3 3310
#define IDC_RasGrid 3311
#define IDC_labelport 3312
#define IDC_GroupBox4 3313
#define IDC_Image6 3314
#define IDC_lblListenIP 3315
#define IDC_ListenIP 3316
#define IDC_lblListenPort 3317
#define IDC_ListenPort 3318
#define IDC_LabelInfoModeServeur 3319
#define IDC_lblParamReboot 3320
#define IDC_GroupBox5 3321
#define IDC_lblStartUP 3322
#define IDC_CheckBoxRun 3323
#define IDC_lblLanguage 3324
#define IDC_rbFrench 3325
#define IDC_rbEnglish 3326
// The edit that opens over a cell of RasGrid while it is edited.
#define IDC_RasGridEditor 3327
// The scroll box's own scroll bar.
#define IDC_ScrollBox1Bar 3328

// OngletAbout.
#define IDC_Image1 3400
#define IDC_LabelInfoVersion 3401
#define IDC_LabelInfoVersionComplement 3402

// The first start's notice on the modes, beside the options page.
#define IDC_ModesNoticeText 3500
