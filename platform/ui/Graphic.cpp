#include "platform/ui/Graphic.h"
