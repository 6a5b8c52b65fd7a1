#include "platform/ui/RawImage.h"
