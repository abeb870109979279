#ifndef MOST_ZYMOSTCOMPONENT_HPP
#define MOST_ZYMOSTCOMPONENT_HPP

// The base of the component that hosts the MOST sub-system: a component
// whose adapter holds the process's MOST client and offers the ZyMOSTDevice
// stub, which marks the component as the process's MOST device. Made by the
// component mux's creator, since the stub registers with the component then.
#include <most/ZyMOSTAdapter.hpp>

#include <model/ZyComponent.hpp>

class CZyMOSTComponent : public CZyComponent, public CZyMOSTAdapter
{
public:
    // The name the client registers with at the own server.
    static char const* const CLIENT_NAME;

    CZyMOSTComponent();
    ~CZyMOSTComponent() override;
};

#endif
