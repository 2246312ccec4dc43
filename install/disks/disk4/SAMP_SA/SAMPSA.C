/* Placeholder for an API sample, stand-alone. */
