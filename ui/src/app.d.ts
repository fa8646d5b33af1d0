// Page-wide types of the SvelteKit app.
declare global {
	namespace App {}
	// The package's version, written in by the build (vite.config.ts).
	const __KESTIL_VERSION__: string;
}

export {};
