// How a Java version text reads as a number. The JDKs wrote "1.<feature>.0_<update>" up to
// Java 8 ("1.8.0_151" is 8) and write "<feature>[.<interim>.<update>...][-<pre>]" since Java 9
// ("17.0.15" is 17, "25" is 25, "26-ea" is 26). The Required Java Version check of the system
// JRE search and the class-data archive's JRE check both read versions this way.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

// The feature number of a version text of the scheme since Java 9, as the decimal digits it
// begins with ("17" of "17.0.15", "9" of "9-ea"); nullopt when the text does not begin with a
// digit, or begins with "1." (the scheme up to Java 8, read by its second component instead).
[[nodiscard]] std::optional<std::string> ModernFeatureText(const std::string& version);

// The feature number of a version text of either scheme: 8 for "1.8.0_151", 17 for "17.0.15";
// nullopt for a text that is neither ("abc", "1.x", "") or a number of more than nine digits.
[[nodiscard]] std::optional<int> JavaFeatureVersion(const std::string& version);
