// Replaced by the framework glue.
