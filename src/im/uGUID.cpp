/*
 * Makes a new random UUID and returns it as upper-case text without braces.
 */
#include "im/uGUID.h"

#include <QUuid>

QString NewGUIDString() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
