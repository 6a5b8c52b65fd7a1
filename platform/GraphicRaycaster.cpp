#include "platform/GraphicRaycaster.h"
