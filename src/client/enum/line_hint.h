#pragma once

// What the last health verdict says of the line in use, shown over the connection's status.
enum class LineHint {
    suspect,   // the node in use just failed a health test: shown as no internet
    marginal,  // the smart switch moved to this node and graded it marginal: shown as unstable
};
