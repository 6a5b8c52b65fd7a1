#include "platform/Image.h"
