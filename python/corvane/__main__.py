"""python -m corvane: the `corvane` command."""
import sys

from corvane._program import main

sys.exit(main())
