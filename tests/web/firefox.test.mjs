// The page in headless Firefox ESR (page-suite.mjs).

import { browsers } from './browsers.mjs';
import { pageTests } from './page-suite.mjs';

pageTests(browsers.firefox);
