// Replaced by the framework implementation.
