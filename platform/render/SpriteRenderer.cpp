#include "platform/render/SpriteRenderer.h"
