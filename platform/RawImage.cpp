#include "platform/RawImage.h"
