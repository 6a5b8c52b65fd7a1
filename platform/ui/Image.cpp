#include "platform/ui/Image.h"
