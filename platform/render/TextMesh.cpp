#include "platform/render/TextMesh.h"
