#include "platform/Graphic.h"
