// What the library's own tests look at without a terminal.
#pragma once

#include "cursdialog.h"

// The key callback's code for key, given the next pending code (-1: none)
// when key is ESC.
int CURSKEYS_translate(int key, int pending);

// The dialog's size as it will be drawn, before clipping to the screen.
void CURSDIALOG_size(const CURSDIALOG_type *dlg, int *width, int *height);
CURSDIALOG_widget *CURSDIALOG_focused_widget(const CURSDIALOG_type *dlg);
BOOL CURSDIALOG_editing(const CURSDIALOG_type *dlg);

// The colours of the dialog on top, left alone when none is open.
void CURSDIALOG_top_attrs(int *attr, int *focused_attr);
