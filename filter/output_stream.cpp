#include "qdfiletool.h"
