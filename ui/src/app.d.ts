// Page-wide types of the SvelteKit app.
declare global {
	namespace App {}
}

export {};
