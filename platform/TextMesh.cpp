#include "platform/TextMesh.h"
