// The page is built to static files (one route, rendered in the webview only) that
// the shell embeds and serves from the root of its own origin.
import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
	preprocess: vitePreprocess(),
	kit: {
		adapter: adapter({ pages: 'build', assets: 'build', fallback: undefined, precompress: false, strict: true }),
		// The page lives at the root of the origin: the bootstrap's base is the empty text.
		paths: { relative: false }
	}
};

export default config;
