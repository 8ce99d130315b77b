#pragma once

#include <QString>

// A person who borrows media: a name and an ID, nothing else. Like a medium
// (medium.h), it belongs to the LendingStore once stored, which alone gives
// it its ID; it knows neither its loans (the store keeps them), nor its row,
// nor the files.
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
