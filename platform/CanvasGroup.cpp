#include "platform/CanvasGroup.h"
