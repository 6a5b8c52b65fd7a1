#include "platform/ui/GraphicRaycaster.h"
