/* Placeholder for an API sample, interactive. */
