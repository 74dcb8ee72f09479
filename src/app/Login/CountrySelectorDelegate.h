#pragma once

struct CountryListModel;

// Receives the country chosen in the country picker. Implemented by the login page; the picker
// holds it weakly (the implementer must be a QObject).
class CountrySelectorDelegate {
public:
    virtual ~CountrySelectorDelegate() = default;
    virtual void didSelectCountry(const CountryListModel& model) = 0;
};
