// Korvel's JSON documents: the tree (node.h), its values (variant.h), text
// generation (writer.h), parsing (parser.h) and its events (events.h).
#ifndef KORVEL_JSON_JSON_H_
#define KORVEL_JSON_JSON_H_

#include "json/events.h"
#include "json/node.h"
#include "json/parser.h"
#include "json/variant.h"
#include "json/writer.h"

#endif  // KORVEL_JSON_JSON_H_
