// Vite builds the page; Vitest runs the page's logic tests. The page's version is the
// package's, written into the build once.
import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';
import pkg from './package.json' with { type: 'json' };


export default defineConfig({
	plugins: [sveltekit()],
	define: {
		__KESTIL_VERSION__: JSON.stringify(pkg.version)
	},
	test: {
		include: ['src/**/*.test.ts'],
		environment: 'node'
	}
});
