// The daemon service seam: status labels, error texts and the snapshot record.
#include <gtest/gtest.h>

#include "app/Services/DaemonServiceError.hpp"
#include "app/Services/DaemonSnapshot.hpp"
#include "app/Services/DaemonStatus.hpp"
#include "app/Base/Localized.hpp"

namespace quorrin {
namespace {

TEST(DaemonServiceError, DescriptionsAreFrenchTextsLookedUpAndCarryNoIdentifier) {
    // Two different identifiers, to show that the text does not depend on them.
    const auto a = UUID::random(), b = UUID::random();
    EXPECT_EQ(DaemonServiceError::ruleNotFound(a).description(), "Règle introuvable.");
    EXPECT_EQ(DaemonServiceError::ruleNotFound(a).description(), DaemonServiceError::ruleNotFound(b).description());
    // The identifier is left out of the text but still takes part in equality, so errors about
    // different rules stay distinct.
    EXPECT_NE(DaemonServiceError::ruleNotFound(a), DaemonServiceError::ruleNotFound(b));
    EXPECT_EQ(DaemonServiceError::zoneNotFound(a).description(), "Zone sensible introuvable.");
    EXPECT_EQ(DaemonServiceError::alertNotFound(a).description(), "Alerte introuvable.");
    EXPECT_EQ(DaemonServiceError::notConnected().description(), "Le service en arrière-plan n'est pas connecté.");
    EXPECT_EQ(DaemonServiceError::timeout().description(), "Le service en arrière-plan n'a pas répondu à temps.");
    EXPECT_EQ(DaemonServiceError::busy().description(), "Le service est occupé : la dernière lecture reste affichée.");
    EXPECT_EQ(DaemonServiceError::invalidPayload().description(), "Réponse du service en arrière-plan invalide.");

    // The French text is itself the lookup key, and the lookup happens when description() is
    // called, so a table set now takes effect at once.
    Localized::setTable({{"Règle introuvable.", "Rule not found."}});
    EXPECT_EQ(DaemonServiceError::ruleNotFound(a).description(), "Rule not found.");
    // The table is shared by the process; emptying it gives later tests the French texts again.
    Localized::setTable({});
}

TEST(DaemonSnapshot, ScanStatesDefaultToEmpty) {
    // The values are matched by position, with the sixth landing in snapshotDate, so reordering
    // the members would break this line.
    DaemonSnapshot s{{}, {}, {}, {}, {}, 12.5};
    EXPECT_TRUE(s.scanStates.empty());
    EXPECT_EQ(s.snapshotDate, 12.5);
}

}  // namespace
}  // namespace quorrin
