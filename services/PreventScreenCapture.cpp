#include "services/PreventScreenCapture.h"

PreventScreenCapture* PreventScreenCapture::instance = nullptr;
