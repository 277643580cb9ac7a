import sys

from tavrin_doctor.cli import main

sys.exit(main())
