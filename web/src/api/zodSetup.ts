import { z } from "zod";

// Without this zod probes `new Function`, which the index page's script
// policy refuses, leaving a policy violation in every window's console.
z.config({ jitless: true });

export { z };
