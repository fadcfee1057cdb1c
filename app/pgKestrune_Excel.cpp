#include "pgKestrune.h"

void TfmKestrune::BtnXlsCnvClick() {}
