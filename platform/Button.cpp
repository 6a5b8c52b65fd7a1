#include "platform/Button.h"
