/*
 * Converts a connection config into a VPNConfig, and that into IKEv2 profile settings with fixed
 * algorithms.
 */
#include "IkeTunnelKit/VPNConfig.h"

namespace IkeTunnelKit {

using namespace platform::vpnprofile;

VPNConfig VPNConfig::from(const IKEv2VPNConnectionConfig& c) {
    // The initialiser is positional, so its order must follow the struct's fields; serverIp fills
    // two of them.
    return {c.name, c.remoteIdentifier, c.serverIp, c.serverIp, c.username, c.passwordReference, c.tag};
}

IKEv2Protocol ikev2Protocol(const VPNConfig& config) {
    IKEv2Protocol p;
    p.serverAddress = config.serverIp;
    p.remoteIdentifier = config.remoteIdentifier.value_or(config.serverIp);
    p.username = config.username;
    p.passwordReference = config.passwordReference;
    // The tag travels as the local identifier, and VPNManager reads it back from there.
    p.localIdentifier = config.tag;
    p.useExtendedAuthentication = true;
    p.disconnectOnSleep = false;
    // The server must accept these algorithms, or the negotiation fails.
    p.ikeSecurityAssociationParameters.encryptionAlgorithm = EncryptionAlgorithm::aes256Gcm;
    p.ikeSecurityAssociationParameters.integrityAlgorithm = IntegrityAlgorithm::sha384;
    p.ikeSecurityAssociationParameters.diffieHellmanGroup = DiffieHellmanGroup::group15;
    p.ikeSecurityAssociationParameters.lifetimeMinutes = 480;
    p.childSecurityAssociationParameters.encryptionAlgorithm = EncryptionAlgorithm::aes256;
    p.childSecurityAssociationParameters.integrityAlgorithm = IntegrityAlgorithm::sha256;
    return p;
}

}  // namespace IkeTunnelKit
