// The dialogs of the module: control ids, template texts and the
// process-wide values of the front end.  Every platform layer builds its
// dialogs from these, so the ids and texts are the same everywhere; the
// defines are plain so that a resource script can include this file too.
#pragma once

// ---------------------------------------------------------------- STARTDLG
#define STARTDLG_CAPTION "Kelpak self-extracting archive"
#define STARTDLG_LABEL "&Extract to"
#define IDC_START_EXTRACT 1  // "Extract", becomes "Close"; also Enter
#define IDC_START_CANCEL 2   // also Esc and the close box
#define IDC_START_NO_ANSWER 3  // the input ended without an answer (no user at a terminal)
#define IDC_START_DESTINATION 101
#define IDC_START_BROWSE 102
#define IDC_START_MESSAGES 103
#define IDC_START_PROGRESS 104  // the bar under the message list
#define STARTDLG_EXTRACT "Extract"
#define STARTDLG_CANCEL "Cancel"
#define STARTDLG_BROWSE "Bro&wse..."

// ---------------------------------------------------------------- REPLACEFILEDLG
#define REPLACEDLG_CAPTION "Confirm file replace"
#define REPLACEDLG_TEXT1 "The following file already exists"
#define REPLACEDLG_TEXT2 "Would you like to replace the existing file"
#define REPLACEDLG_TEXT3 "with this one ?"
#define IDC_REPLACE_NAME 101
#define IDC_REPLACE_OLD_ICON 102
#define IDC_REPLACE_NEW_ICON 103
#define IDC_REPLACE_OLD_SIZE 104
#define IDC_REPLACE_NEW_SIZE 105
#define IDC_REPLACE_OLD_TIME 106
#define IDC_REPLACE_NEW_TIME 107
#define IDC_REPLACE_YES 108
#define IDC_REPLACE_NO 109
#define IDC_REPLACE_RENAME 110
#define IDC_REPLACE_YES_ALL 111
#define IDC_REPLACE_NO_ALL 112
#define IDC_REPLACE_CANCEL 113
#define REPLACEDLG_YES "&Yes"
#define REPLACEDLG_YES_ALL "Yes to &All"
#define REPLACEDLG_RENAME "&Rename"
#define REPLACEDLG_NO "&No"
#define REPLACEDLG_NO_ALL "No to A&ll"
#define REPLACEDLG_CANCEL "&Cancel"

// ---------------------------------------------------------------- RENAMEDLG
#define RENAMEDLG_CAPTION "Rename"
#define RENAMEDLG_TEXT1 "Rename file"
#define RENAMEDLG_TEXT2 "to"
#define IDC_RENAME_OLD 101
#define IDC_RENAME_NEW 102
#define RENAMEDLG_NAME_SIZE 80  // the new name: at most 79 characters

// ---------------------------------------------------------------- GETPASSWORD1
#define PASSWORDDLG_CAPTION "Enter password"
#define PASSWORDDLG_TEXT "&Enter password for the encrypted file:"
#define IDC_PASSWORD_EDIT 101
#define IDC_PASSWORD_NAME 102

// Buttons shared by the small dialogs and message boxes.
#define IDC_OK 1
#define IDC_CANCEL 2
#define DIALOG_OK "OK"
#define DIALOG_CANCEL "Cancel"

#ifndef RC_INVOKED
#include <cstdint>
#include "sfx/services/sfx_state.h"

// The TempMode folder that the script claimed (created at once, private to
// the user), empty when none; TempFolderEntered is set when the extraction
// made exactly that folder the current folder.  Only such a folder is ever
// removed.
extern char TempFolder[kPathSize];
extern int32_t TempFolderEntered;

// The overwrite prompt's view of the new entry, and the password edit.
extern uint32_t replaceNewSize;
extern uint32_t replaceNewTime;
extern char passwordEdit[kPasswordSize];
extern char ThousandsSeparator[2];
#endif
