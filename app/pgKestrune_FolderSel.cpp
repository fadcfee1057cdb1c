/*
 * Defines the main window's SearchDirClick, which ignores its button and does nothing.
 */
#include "pgKestrune.h"

void TfmKestrune::SearchDirClick(QPushButton*) {}
