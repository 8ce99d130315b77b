/*
 * Holds a name and an id that stays -1 until setId() gives it one.
 */
#pragma once

#include <QString>

// A person who borrows media.
class Person
{
public:
    explicit Person(const QString &name) : m_name(name) {}

    QString name() const { return m_name; }
    int id() const { return m_id; }
    void setId(int id) { m_id = id; }

private:
    QString m_name;
    int m_id = -1;
};
