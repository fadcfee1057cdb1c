#include "pgKestrune.h"

void TfmKestrune::BtnSelectClick() {}
void TfmKestrune::BtnEnterClick() {}
